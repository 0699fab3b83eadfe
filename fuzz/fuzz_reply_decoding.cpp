// The reading of a reply body by its Content-Type. JSON without a charset is strict UTF-8:
// valid bytes give exactly their text, anything else is refused rather than patched with
// replacement characters. A type without a charset that is not JSON is Latin-1, byte for
// byte. Whatever the charset, a decoded text is whole UTF-16, so no id read from it can be
// silently altered when it is passed on.
#include "account/account_api.h"
#include "fuzz_support.h"

#include <cstdint>

namespace {

/// Well-formed UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above U+10FFFF.
bool wellFormedUtf8(const QByteArray &bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        int more = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + more >= n)
            return false;
        for (int k = 1; k <= more; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if ((more == 2 && cp < 0x800) || (more == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        if (cp >= 0xD800 && cp <= 0xDFFF)
            return false;
        i += more + 1;
    }
    return true;
}

/// A text without lone surrogates.
bool wholeUtf16(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate()) {
            if (i + 1 >= text.size() || !text.at(i + 1).isLowSurrogate())
                return false;
            ++i;
        } else if (c.isLowSurrogate()) {
            return false;
        }
    }
    return true;
}

} // namespace

namespace {
void checkInput(const uint8_t *data, size_t size)
{
    const fuzz::Reply reply = fuzz::reply(data, size, false);
    const std::optional<QString> text = account_api::decodeBody(reply.body, reply.contentType);
    if (text)
        fuzz::require(wholeUtf16(*text), "a decoded body holds a lone surrogate");

    if (!reply.contentType.toLower().contains("charset")) {
        const QByteArray mime = reply.contentType.split(';').value(0).trimmed().toLower();
        if (mime == "application/json") {
            const bool valid = wellFormedUtf8(reply.body);
            fuzz::require(text.has_value() == valid, "JSON without a charset is not read as strict UTF-8");
            if (text) {
                const QByteArray back = text->toUtf8();
                fuzz::require(back == reply.body || QByteArray("\xEF\xBB\xBF") + back == reply.body,
                              "UTF-8 text does not give back its bytes");
            }
        } else {
            fuzz::require(text.has_value(), "a body without a charset was refused");
            fuzz::require(text->size() == reply.body.size(), "Latin-1 text is not one character a byte");
            for (qsizetype i = 0; i < text->size(); ++i)
                fuzz::require(text->at(i).unicode() == static_cast<uchar>(reply.body.at(i)),
                              "Latin-1 text is not the bytes");
        }
    }

    const account_api::ObjectResult parsed = account_api::parseObject(reply.body, reply.contentType);
    fuzz::require(parsed.ok() == parsed.object.is_object(), "parse result and document disagree");
    if (parsed.ok())
        fuzz::require(text.has_value(), "a body that cannot be decoded was parsed");
}
} // namespace

ZAVRU_FUZZ_TARGET(checkInput)
