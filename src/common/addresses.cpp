/*
 * Builds the addresses of local services: plain loopback URLs for this machine, and browser-facing
 * URLs chosen from environment variables in a fixed order. The environment is read afresh on each
 * call, so a changed variable takes effect on the next address built. dashboard_base_url reuses
 * viewer_url and only trims it.
 */
#include "common/addresses.hpp"

#include <cstdlib>

#include "util/text.hpp"

namespace kestrel::common {

namespace {

// Unset reads as the empty string, so callers test env_set first wherever empty must mean absent.
std::string env_value(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// An empty value counts as unset: it could only build a broken address.
bool env_set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

}  // namespace

std::string local_url(std::uint16_t port, std::string_view path) {
    return "http://127.0.0.1:" + std::to_string(port) + std::string(path);
}

std::string dashboard_local_url(std::string_view path) {
    return local_url(k_dashboard_port, path);
}

std::string container_proxy_host(std::string_view slug) {
    return std::string(slug) + ".containers.velm.dev";
}

std::string viewer_url(std::uint16_t port) {
    const std::string p = std::to_string(port);
    if (env_set("VELM_PROXY_HOST")) {
        return "https://" + env_value("VELM_PROXY_HOST") + "/proxy/" + p + "/";
    }
    if (env_set("VELM_CONTAINER_SLUG")) {
        return "https://" + container_proxy_host(env_value("VELM_CONTAINER_SLUG")) + "/proxy/" + p + "/";
    }
    // Without a {{port}} placeholder this variable is ignored and the loopback fallback applies;
    // with one, every occurrence is replaced.
    const std::string vscode = env_value("VSCODE_PROXY_URI");
    if (vscode.find("{{port}}") != std::string::npos) {
        return util::replace_all(vscode, "{{port}}", p);
    }
    return "http://127.0.0.1:" + p + "/";
}

std::string dashboard_base_url() {
    std::string url = viewer_url(k_dashboard_port);
    while (!url.empty() && url.back() == '/') {
        url.pop_back();
    }
    return url;
}

std::string url_encode_keep_slash(std::string_view text) {
    static constexpr char k_hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Iterating as unsigned char keeps each byte in 0..255, so c >> 4 and c & 0x0F both index the
    // 16-entry table; a space becomes %20.
    for (unsigned char c : text) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '/' || c == ':' || c == '_' || c == '~';
        if (keep) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(k_hex[c >> 4]);
            out.push_back(k_hex[c & 0x0F]);
        }
    }
    return out;
}

}  // namespace kestrel::common
