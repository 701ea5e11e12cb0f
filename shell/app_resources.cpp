#include "shell/app_resources.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <system_error>

namespace tovi::shell {

namespace fs = std::filesystem;

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

Result<std::string> percentDecode(std::string_view in) {
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out += in[i];
            continue;
        }
        const int hi = i + 1 < in.size() ? hexValue(in[i + 1]) : -1;
        const int lo = i + 2 < in.size() ? hexValue(in[i + 2]) : -1;
        if (hi < 0 || lo < 0) return Error{"bad escape"};
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

bool isWithin(const fs::path& root, const fs::path& p) {
    auto r = root.begin();
    auto q = p.begin();
    for (; r != root.end(); ++r, ++q) {
        if (q == p.end() || *r != *q) return false;
    }
    return true;
}

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

}  // namespace

bool isAppUrl(std::string_view url) {
    return url.size() > kAppOrigin.size() && url.substr(0, kAppOrigin.size()) == kAppOrigin &&
           url[kAppOrigin.size()] == '/';
}

Result<fs::path> resolveAppRequest(const fs::path& root, std::string_view url) {
    if (!isAppUrl(url)) return Error{"not the app origin"};
    std::string_view path = url.substr(kAppOrigin.size());
    path = path.substr(0, std::min(path.find('?'), path.find('#')));
    auto decoded = percentDecode(path);
    if (!decoded) return Error{decoded.error()};
    const std::string& rel = decoded.value();
    if (rel.find('\0') != std::string::npos || rel.find('\\') != std::string::npos) return Error{"bad name"};

    fs::path joined = root;
    std::size_t start = 1;  // after the leading "/"
    while (start <= rel.size()) {
        const std::size_t slash = std::min(rel.find('/', start), rel.size());
        const std::string part = rel.substr(start, slash - start);
        if (part == "..") return Error{"outside the front-end folder"};
        if (!part.empty() && part != ".") joined /= part;
        start = slash + 1;
    }

    std::error_code ec;
    const fs::path realRoot = fs::canonical(root, ec);
    if (ec) return Error{"front-end folder missing"};
    const fs::path real = fs::canonical(joined, ec);
    if (ec) return Error{"not found"};
    if (!isWithin(realRoot, real)) return Error{"outside the front-end folder"};
    if (!fs::is_regular_file(real, ec)) return Error{"not a file"};
    return real;
}

std::string contentType(std::string_view fileName) {
    static const std::map<std::string, std::string, std::less<>> kTypes = {
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json; charset=utf-8"},
        {".ovixl", "text/plain; charset=utf-8"},
        {".txt", "text/plain; charset=utf-8"},
        {".map", "application/json; charset=utf-8"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".webp", "image/webp"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".eot", "application/vnd.ms-fontobject"},
    };
    const std::string ext = lower(fs::path(std::string(fileName)).extension().string());
    const auto it = kTypes.find(ext);
    return it == kTypes.end() ? "application/octet-stream" : it->second;
}

std::string homepageUrl(std::string_view homepage) {
    if (homepage.find("://") != std::string_view::npos || (!homepage.empty() && homepage.front() == '\\')) {
        return std::string(homepage);
    }
    static const char* hex = "0123456789ABCDEF";
    std::string url(kAppOrigin);
    url += '/';
    for (const unsigned char c : homepage) {
        if (std::isalnum(c) || std::string_view("-._~/!$&'()*+,;=:@?#").find(static_cast<char>(c)) != std::string_view::npos) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

}  // namespace tovi::shell
