#pragma once
// A multipart/form-data body: text fields, repeated fields, then one file part, byte for byte as
// the upload endpoints read it. Nothing is escaped or checked: names are the callers' constants and
// the boundary is fresh per body.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace scrivet::MultipartBuilder {

struct FilePart {
    std::string name;
    std::string filename;
    std::string contentType;
    std::string_view data; // viewed, not owned: it must outlive build()
};

using Fields = std::vector<std::pair<std::string, std::string>>;
using ArrayFields = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Each field in order, then every value of each array field under its name as given, then the file
// part, then the closing delimiter "--<boundary>--\r\n".
std::string build(const std::string& boundary, const Fields& fields, const ArrayFields& arrayFields,
                  const FilePart& file);

} // namespace scrivet::MultipartBuilder
