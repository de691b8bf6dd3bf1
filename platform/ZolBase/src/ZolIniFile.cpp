#include "ZolIniFile.h"

#include <QDataStream>
#include <QFileInfo>
#include <QPoint>
#include <QRect>
#include <QSettings>
#include <QSize>
#include <QStringList>

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

bool isHexDigit(ushort ch)
{
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

// Writes as few digits as the number needs: U+00E9 gives \xe9 and U+4E2D gives \x4e2d. The escape
// has no end mark, so the caller must watch the character that follows.
void appendHexEscape(QByteArray& out, ushort ch)
{
    out += "\\x";
    out += QByteArray::number(ch, 16);
}

// A key or section name: '/' as '\', anything but [A-Za-z0-9_.-] as %XX or %UXXXX.
void appendKey(QByteArray& out, const QString& key)
{
    // Goes by UTF-16 unit, so a character beyond U+FFFF becomes two %U escapes. "a b" gives a%20b,
    // and U+4E2D gives %U4E2D.
    for (const QChar c : key) {
        const ushort ch = c.unicode();
        if (ch == '/') {
            out += '\\';
        } else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_'
                   || ch == '-' || ch == '.') {
            out += char(ch);
        } else if (ch <= 0xFF) {
            out += '%';
            out += kHexDigits[ch >> 4];
            out += kHexDigits[ch & 0xF];
        } else {
            out += "%U";
            for (int shift = 12; shift >= 0; shift -= 4)
                out += kHexDigits[(ch >> shift) & 0xF];
        }
    }
}

// One text value: C-style escapes, everything outside printable ASCII as \x,
// quoted when it holds a separator or starts or ends with a space.
void appendText(QByteArray& out, const QString& text)
{
    // out already holds the key and any earlier list items, so the quotes added at the end must go
    // around this value's part alone.
    const int start = out.size();
    bool quote = false;
    // After \x.. or \0 a hex digit would read as part of the escape.
    bool escapeHexDigit = false;
    for (const QChar c : text) {
        const ushort ch = c.unicode();
        if (ch == ';' || ch == ',' || ch == '=')
            quote = true;
        // U+00E9 followed by "a" must become \xe9\x61, since \xe9a would read as U+0E9A. The flag
        // stays set, because the digit itself now ends in a hex escape.
        if (escapeHexDigit && isHexDigit(ch)) {
            appendHexEscape(out, ch);
            continue;
        }
        escapeHexDigit = false;
        switch (ch) {
        case 0:
            out += "\\0";
            escapeHexDigit = true;
            break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        case '"':
        case '\\':
            out += '\\';
            out += char(ch);
            break;
        default:
            if (ch < 0x20 || ch >= 0x7F) {
                appendHexEscape(out, ch);
                escapeHexDigit = true;
            } else {
                out += char(ch);
            }
        }
    }
    // Unquoted, a comma would split the text into a list and outer spaces would be trimmed. The
    // size check keeps at() off an empty text, which is written as nothing at all.
    if (quote || (out.size() > start && (out.at(start) == ' ' || out.at(out.size() - 1) == ' '))) {
        out.insert(start, '"');
        out += '"';
    }
}

// The version must be the one QSettings uses to read back the given tag. Latin-1 maps each byte to
// one character from 0 to 255, so binary data passes through the string unchanged and appendText()
// can escape it.
QString streamed(const QVariant& value, const char* tag, QDataStream::Version version)
{
    QByteArray bytes;
    {
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        stream.setVersion(version);
        stream << value;
    }
    return QLatin1String(tag) + QString::fromLatin1(bytes.constData(), bytes.size()) + QLatin1Char(')');
}

// A value as the text QSettings reads back into the same value.
QString valueText(const QVariant& value)
{
    switch (value.userType()) {
    case QMetaType::UnknownType:
        return QStringLiteral("@Invalid()");
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return QStringLiteral("@ByteArray(") + QString::fromLatin1(bytes.constData(), bytes.size())
               + QLatin1Char(')');
    }
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Bool:
    case QMetaType::Double:
    case QMetaType::QKeySequence: {
        QString text = value.toString();
        // Tested before the '@' rule, because the '@' of this tag must stay single.
        if (text.contains(QChar::Null))
            return QStringLiteral("@String(") + text + QLatin1Char(')');
        // A leading '@' marks a tag, so plain text doubles it: "@home" is stored as "@@home".
        if (text.startsWith(QLatin1Char('@')))
            text.prepend(QLatin1Char('@'));
        return text;
    }
    case QMetaType::QRect: {
        const QRect r = value.toRect();
        return QString::asprintf("@Rect(%d %d %d %d)", r.x(), r.y(), r.width(), r.height());
    }
    case QMetaType::QSize: {
        const QSize s = value.toSize();
        return QString::asprintf("@Size(%d %d)", s.width(), s.height());
    }
    case QMetaType::QPoint: {
        const QPoint p = value.toPoint();
        return QString::asprintf("@Point(%d %d)", p.x(), p.y());
    }
    case QMetaType::QDateTime:
        return streamed(value, "@DateTime(", QDataStream::Qt_5_6);
    // Types without a text form of their own, such as maps, lists inside lists and one-item
    // variant lists, keep their type through QVariant's streaming.
    default:
        return streamed(value, "@Variant(", QDataStream::Qt_4_0);
    }
}

// Each list item is escaped and quoted on its own, so a comma inside an item cannot be taken for a
// separator: the items a,b and c give "a,b", c.
void appendValue(QByteArray& out, const QVariant& value)
{
    // A variant list of exactly one item is stored whole, as one variant.
    const bool asList = value.userType() == QMetaType::QStringList
                        || (value.userType() == QMetaType::QVariantList && value.toList().size() != 1);
    if (!asList) {
        appendText(out, valueText(value));
        return;
    }
    const QVariantList items = value.toList();
    if (items.isEmpty()) {
        // Read back as an empty list.
        out += "@Invalid()";
        return;
    }
    for (int i = 0; i < items.size(); ++i) {
        if (i)
            out += ", ";
        appendText(out, valueText(items.at(i)));
    }
}

} // namespace

namespace ZolIniFile {

// Drops a slash at the start or right after another, which leaves at most one to chop at the end:
// "//a///b/" gives "a/b", and a key of slashes only gives the empty key.
QString normalizedKey(const QString& key)
{
    QString out;
    out.reserve(key.size());
    for (const QChar c : key) {
        if (c == QLatin1Char('/') && (out.isEmpty() || out.endsWith(QLatin1Char('/'))))
            continue;
        out += c;
    }
    if (out.endsWith(QLatin1Char('/')))
        out.chop(1);
    return out;
}

QByteArray encode(const QMap<QString, QVariant>& values)
{
    // Section (the key up to its first slash, empty for none) -> rest of the key -> value.
    QMap<QString, QMap<QString, QVariant>> sections;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const int slash = it.key().indexOf(QLatin1Char('/'));
        if (slash < 0)
            sections[QString()].insert(it.key(), it.value());
        else
            sections[it.key().left(slash)].insert(it.key().mid(slash + 1), it.value());
    }

    QByteArray out;
    for (auto section = sections.cbegin(); section != sections.cend(); ++section) {
        QByteArray header;
        appendKey(header, section.key());
        if (header.isEmpty())
            header = "[General]";
        else if (header.compare("general", Qt::CaseInsensitive) == 0)
            header = "[%" + header + ']'; // QSettings reads "[%name]" as the name, case kept
        else
            header = '[' + header + ']';
        if (section != sections.cbegin())
            out += '\n';
        out += header;
        out += '\n';
        const QMap<QString, QVariant>& entries = section.value();
        for (auto entry = entries.cbegin(); entry != entries.cend(); ++entry) {
            appendKey(out, entry.key());
            out += '=';
            appendValue(out, entry.value());
            out += '\n';
        }
    }
    return out;
}

QMap<QString, QVariant> read(const QString& path)
{
    QMap<QString, QVariant> values;
    if (!QFileInfo::exists(path))
        return values;
    // Read only: a QSettings with no changes never writes the file.
    const QSettings file(path, QSettings::IniFormat);
    const QStringList keys = file.allKeys();
    for (const QString& key : keys) {
        // QSettings lists some keys as written ("/", "/x" before a byte that is
        // not UTF-8): they are kept under the key that reaches them, if any.
        const QString normalized = normalizedKey(key);
        if (!normalized.isEmpty())
            values.insert(normalized, file.value(key));
    }
    return values;
}

} // namespace ZolIniFile
