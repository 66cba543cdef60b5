/*
 * Assembles a multipart/form-data body in one string that is sized up front. Text fields and array
 * values go through the same helper; the file part is written inline because it has a file name
 * and a content type as well.
 */
#include "ScrivetCore/Net/MultipartBuilder.hpp"

namespace scrivet::MultipartBuilder {
namespace {

constexpr std::string_view crlf = "\r\n";

void appendTextPart(std::string& body, const std::string& boundary, const std::string& name, const std::string& value) {
    body += "--";
    body += boundary;
    body += crlf;
    body += "Content-Disposition: form-data; name=\"";
    body += name;
    body += '"';
    body += crlf;
    // The second line break makes the empty line that ends the part's headers; the value starts
    // right after it.
    body += crlf;
    body += value;
    body += crlf;
}

} // namespace

std::string build(const std::string& boundary, const Fields& fields, const ArrayFields& arrayFields,
                  const FilePart& file) {
    // Only an estimate to avoid regrowing: a text part has 49 fixed bytes and 64 are reckoned. Too
    // low a sum costs a reallocation, not correctness.
    std::size_t size = file.data.size() + 4 * boundary.size() + 256;
    for (const auto& [name, value] : fields) size += name.size() + value.size() + boundary.size() + 64;
    for (const auto& [name, values] : arrayFields)
        for (const auto& value : values) size += name.size() + value.size() + boundary.size() + 64;
    std::string body;
    body.reserve(size);

    for (const auto& [name, value] : fields) appendTextPart(body, boundary, name, value);
    for (const auto& [name, values] : arrayFields)
        for (const auto& value : values) appendTextPart(body, boundary, name, value);

    body += "--";
    body += boundary;
    body += crlf;
    body += "Content-Disposition: form-data; name=\"";
    body += file.name;
    body += "\"; filename=\"";
    body += file.filename;
    body += '"';
    body += crlf;
    body += "Content-Type: ";
    body += file.contentType;
    body += crlf;
    body += crlf;
    body += file.data;
    // This line break belongs to the delimiter that follows, not to the file's data.
    body += crlf;

    body += "--";
    body += boundary;
    body += "--";
    body += crlf;
    return body;
}

} // namespace scrivet::MultipartBuilder
