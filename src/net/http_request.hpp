#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace sayo::net {

enum class HttpMethod : std::uint8_t { Get, Head, Post, Put, Delete };

// Header fields in the order they were given or received. Names keep their spelling;
// look-ups ignore case.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// First value of the field `name` (case-insensitive), if any.
std::optional<std::string_view> find_header(HttpHeaders const& headers, std::string_view name);

// A body sent as it stands. `content_type` becomes the Content-Type field unless the request
// names one itself; empty means none.
struct BytesBody {
    std::string data;
    std::string content_type {"application/octet-stream"};
};

// One part of a multipart/form-data body. A part with a `filename` is a file upload.
struct MultipartPart {
    std::string name;
    std::string data;
    std::optional<std::string> filename;
    std::optional<std::string> content_type;
};

// multipart/form-data; parts are sent in this order. The boundary is chosen by the client.
struct MultipartBody {
    std::vector<MultipartPart> parts;

    MultipartBody& text(std::string name, std::string value)
    {
        parts.push_back({std::move(name), std::move(value), std::nullopt, std::nullopt});
        return *this;
    }
    MultipartBody& file(std::string name, std::string data, std::string filename, std::string content_type)
    {
        parts.push_back({std::move(name), std::move(data), std::move(filename), std::move(content_type)});
        return *this;
    }
};

using HttpBody = std::variant<std::monostate, BytesBody, MultipartBody>;

struct HttpRequest {
    HttpMethod method {HttpMethod::Get};
    std::string url;
    HttpHeaders headers;
    HttpBody body;
    // Limit for the whole exchange, response body included; replaces the client's default.
    std::optional<std::chrono::milliseconds> timeout;

    static HttpRequest get(std::string url) { return {HttpMethod::Get, std::move(url)}; }
    static HttpRequest head(std::string url) { return {HttpMethod::Head, std::move(url)}; }
    static HttpRequest post(std::string url) { return {HttpMethod::Post, std::move(url)}; }

    HttpRequest& header(std::string name, std::string value)
    {
        headers.emplace_back(std::move(name), std::move(value));
        return *this;
    }
    HttpRequest& bytes(std::string data, std::string content_type = "application/octet-stream")
    {
        body = BytesBody {std::move(data), std::move(content_type)};
        return *this;
    }
    // A serialised JSON document with "application/json".
    HttpRequest& json(std::string document) { return bytes(std::move(document), "application/json"); }
    HttpRequest& multipart(MultipartBody form)
    {
        body = std::move(form);
        return *this;
    }
    HttpRequest& with_timeout(std::chrono::milliseconds limit)
    {
        timeout = limit;
        return *this;
    }
};

}
