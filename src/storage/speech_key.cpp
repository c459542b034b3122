#include "storage/speech_key.hpp"

#include "core/text.hpp"
#include "net/endpoints.hpp"

#include <boost/url/parse.hpp>
#include <optional>
#include <vector>

namespace sayo::storage {

namespace {

// The text as written, for an address that is no URL: trimmed, without trailing slashes.
std::string_view comparable_text(std::string_view url)
{
    url = text::trim(url);
    while (url.ends_with('/'))
        url.remove_suffix(1);
    return url;
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view text)
{
    std::string out(text);
    for (auto& c : out)
        c = lower(c);
    return out;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = lower(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

bool is_unreserved(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
}

// Percent-encodings decoded where `decode` says so, the others with upper-case digits. The
// parser has checked that every '%' starts a valid encoding.
template <typename Decode>
std::string percent_normalised(std::string_view text, Decode decode)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%' || i + 2 >= text.size() || hex_value(text[i + 1]) < 0 || hex_value(text[i + 2]) < 0) {
            out += text[i];
            continue;
        }
        auto const byte = static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
        if (decode(byte))
            out += byte;
        else
            out.append({'%', digits[(byte >> 4) & 0xF], digits[byte & 0xF]});
        i += 2;
    }
    return out;
}

// The parts of a base URL that say where its requests go, spelled one way: scheme and host in
// lower case, the host without a trailing dot, the scheme's default port filled in, the path
// without dot or empty segments and without the "/audio/transcriptions" requests append.
// User information, query and fragment are left out.
struct EndpointParts {
    std::string scheme;
    std::string host;
    std::string port;
    std::string path;
    bool operator==(EndpointParts const&) const = default;
};

// None for an address that does not parse as a URL with a host part.
std::optional<EndpointParts> endpoint_parts(std::string_view base_url)
{
    auto parsed = boost::urls::parse_uri(text::trim(base_url));
    if (!parsed || !parsed->has_authority())
        return std::nullopt;
    EndpointParts parts;
    parts.scheme = lowered(parsed->scheme());
    parts.host = lowered(percent_normalised(parsed->encoded_host(), [](char) { return true; }));
    if (parts.host.ends_with('.'))
        parts.host.pop_back();
    std::string_view port = parsed->port();
    while (port.size() > 1 && port.front() == '0')
        port.remove_prefix(1);
    if (port.empty())
        port = parts.scheme == "https" ? "443" : parts.scheme == "http" ? "80" : "";
    parts.port = port;

    std::vector<std::string> segments;
    std::string_view path = parsed->encoded_path();
    while (!path.empty()) {
        auto const slash = path.find('/');
        auto const segment = percent_normalised(path.substr(0, slash), is_unreserved);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (segment == ".." && !segments.empty())
            segments.pop_back();
        else if (!segment.empty() && segment != "." && segment != "..")
            segments.push_back(segment);
    }
    if (segments.size() >= 2 && segments[segments.size() - 2] == "audio" && segments.back() == "transcriptions")
        segments.resize(segments.size() - 2);
    for (auto const& segment : segments)
        parts.path += "/" + segment;
    if (parts.path.empty())
        parts.path = "/";
    return parts;
}

}

bool is_vendor_cloud_url(std::string_view base_url)
{
    auto const vendor = net::endpoints::vendor_cloud_base_url();
    auto const ours = endpoint_parts(vendor);
    auto const theirs = endpoint_parts(base_url);
    if (ours && theirs)
        return *ours == *theirs;
    return comparable_text(base_url) == comparable_text(vendor);
}

SpeechKeySlot speech_key_slot(std::string_view provider, std::string_view base_url)
{
    if (provider != "custom-whisper")
        return SpeechKeySlot::provider;
    return is_vendor_cloud_url(base_url) ? SpeechKeySlot::vendor_cloud : SpeechKeySlot::own_server;
}

std::string speech_key(AppConfig const& config, std::string const& own_server_key)
{
    switch (speech_key_slot(config.stt_provider, config.stt_custom_base_url)) {
    case SpeechKeySlot::vendor_cloud: return config.stt_custom_api_key;
    case SpeechKeySlot::own_server: return own_server_key;
    case SpeechKeySlot::provider: return config.stt_api_key;
    }
    return config.stt_api_key;
}

}
