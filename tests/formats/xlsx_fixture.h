// Drives the built xlsx plugin program through PluginProcess, as the host
// does, and reads the workbooks back with openpyxl (Debian's python3).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "karvo-arrow/builder.h"
#include "karvo-arrow/record_batch.h"
#include "karvo-base/temp_dir.h"
#include "karvo-protocol/host/plugin_process.h"

namespace karvo::test {

using karvo_protocol::msg::Json;

/// One result set of a write request and the batches sent for it.
struct SetData {
  karvo_protocol::msg::ResultSetMeta meta;
  std::vector<karvo_arrow::RecordBatch> batches;
};

struct Outcome {
  std::optional<std::string> error;
  std::vector<std::string> files;
  std::vector<std::string> warnings;
};

/// A column of `type` from the builder calls in `fill`.
struct Column {
  std::string name;
  karvo_arrow::Array array;
};
karvo_arrow::RecordBatch batch(std::vector<Column> columns);
karvo_arrow::Array ints(const std::vector<std::optional<int64_t>>& values,
                        karvo_arrow::DataType type = karvo_arrow::DataType::int64());
karvo_arrow::Array floats(const std::vector<std::optional<double>>& values);
karvo_arrow::Array texts(const std::vector<std::optional<std::string>>& values);
karvo_arrow::Array bools(const std::vector<std::optional<bool>>& values);

/// A result set named `name` with `columns` options from JSON text.
karvo_protocol::msg::ResultSetMeta meta(const std::string& name, std::optional<std::string> anchor = std::nullopt,
                                        std::optional<bool> header = std::nullopt,
                                        const std::string& columns = "{}");

class XlsxTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string path(const std::string& name = "book.xlsx") const { return (folder_->path() / name).string(); }
  /// A write through a plugin process of its own (or `plugin` when given).
  Outcome write(const std::string& options, const std::vector<SetData>& sets, const std::string& file = "book.xlsx",
                karvo_protocol::host::PluginProcess* plugin = nullptr,
                const std::optional<Json>& template_value = std::nullopt);
  std::optional<karvo_protocol::host::PluginProcess> start();
  /// The workbook as read_xlsx.py prints it.
  Json read(const std::string& file = "book.xlsx") const;
  /// Only the cells of sheet `index`.
  Json cells(const std::string& file = "book.xlsx", size_t index = 0) const;
  /// LibreOffice's copy of the workbook: opened, recalculated and saved again
  /// as XLSX under libreoffice/; its name relative to the test's folder.
  std::string libreoffice_copy(const std::string& file) const;
  /// Everything in the test's folder.
  std::vector<std::string> files() const;

  std::unique_ptr<karvo::TempDir> folder_;
};

}  // namespace karvo::test
