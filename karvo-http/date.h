// The date form that HTTP and mail headers share ("Fri, 18 Dec 2026
// 09:55:59 GMT"), always in UTC; only the zone's spelling differs between
// them ("GMT" for HTTP, "+0000" for mail).
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace karvo_http {

std::string header_date(std::chrono::system_clock::time_point now, std::string_view zone);

}  // namespace karvo_http
