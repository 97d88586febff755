// The compression level of worksheet parts. libxlsxwriter deflates every part
// at zlib's default level and offers no setting; a sheet of a million rows is
// hundreds of megabytes of XML, and deflating it at that level takes most of
// the plugin's time. The fastest level halves the time of a large workbook
// for about a quarter more bytes, the trade template filling makes too.
//
// This definition is linked into the program itself, so the dynamic linker
// binds libxlsxwriter's call to it rather than to libminizip's, and it passes
// the call on with the level changed for worksheets only. It is not part of
// the karvo_xlsx library: in-process users of that library keep the default.
#include <dlfcn.h>
#include <minizip/zip.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

using OpenEntry = int (*)(zipFile, const char*, const zip_fileinfo*, const void*, uInt, const void*,
                          uInt, const char*, int, int, int, int, int, int, const char*, uLong,
                          uLong, uLong, int);

OpenEntry minizip_open_entry() {
  // Looked up once; libminizip is a load-time dependency of libxlsxwriter, so
  // it is there whenever this can be called.
  static const OpenEntry next = [] {
    void* found = dlsym(RTLD_NEXT, "zipOpenNewFileInZip4_64");
    if (found == nullptr) std::abort();
    return reinterpret_cast<OpenEntry>(found);
  }();
  return next;
}

}  // namespace

extern "C" int zipOpenNewFileInZip4_64(zipFile file, const char* filename,
                                       const zip_fileinfo* zipfi, const void* extrafield_local,
                                       uInt size_extrafield_local, const void* extrafield_global,
                                       uInt size_extrafield_global, const char* comment, int method,
                                       int level, int raw, int windowBits, int memLevel,
                                       int strategy, const char* password, uLong crcForCrypting,
                                       uLong versionMadeBy, uLong flagBase, int zip64) {
  if (filename != nullptr && std::string_view(filename).starts_with("xl/worksheets/sheet"))
    level = Z_BEST_SPEED;
  return minizip_open_entry()(file, filename, zipfi, extrafield_local, size_extrafield_local,
                              extrafield_global, size_extrafield_global, comment, method, level,
                              raw, windowBits, memLevel, strategy, password, crcForCrypting,
                              versionMadeBy, flagBase, zip64);
}
