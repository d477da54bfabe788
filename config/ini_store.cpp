/*
 * Reads, edits and writes an INI file held in memory as sections and entries in file order. load
 * reads the bytes, treats a missing file as an empty store and hands the decoded text to parse.
 * get and get_int look values up, ensure_section and set change them, and text with save write the
 * whole store back. Keys are lowered both when stored and when looked up, so they match in any
 * case, while section names must match exactly. Comments and the original spacing are dropped when
 * parsing, so a saved file holds neither.
 */
#include "config/ini_store.h"

#include "platform/text_file.h"

#include <QStringList>

namespace {

QString blank_trimmed(const QString& s) {
    return s.trimmed();
}

}  // namespace

Expected<IniStore> IniStore::load(const QString& path) {
    bool missing = false;
    auto bytes = text_file::read_all(path, &missing);
    if (missing) {
        IniStore empty;
        empty.source_ = path;
        return empty;
    }
    // A read failure other than a missing file is passed on with its own message.
    if (!bytes) {
        return Expected<IniStore>::failure(bytes.error());
    }
    return parse(text_file::decode(*bytes), path);
}

Expected<IniStore> IniStore::parse(const QString& text, const QString& source) {
    IniStore store;
    store.source_ = source;
    auto fail = [&](int line, const QString& what) {
        return Expected<IniStore>::failure(
            QStringLiteral("%1, line %2: %3").arg(source).arg(line).arg(what));
    };

    const QStringList lines = text.split(QLatin1Char('\n'));
    Section* current = nullptr;
    for (int i = 0; i < lines.size(); ++i) {
        // Messages count lines from 1; dropping a trailing CR below makes CRLF files parse like LF
        // ones.
        const int number = i + 1;
        QString line = lines[i];
        if (line.endsWith(QLatin1Char('\r'))) {
            line.chop(1);
        }
        const QString trimmed = blank_trimmed(line);
        if (trimmed.isEmpty()) {
            continue;
        }
        if (trimmed.startsWith(QLatin1Char('#')) || trimmed.startsWith(QLatin1Char(';'))) {
            continue;
        }
        // "[]" is too short to be a head, so it falls through to the key check and fails for
        // lacking '=' or ':'.
        if (trimmed.size() > 2 && trimmed.startsWith(QLatin1Char('[')) &&
            trimmed.endsWith(QLatin1Char(']'))) {
            const QString name = trimmed.mid(1, trimmed.size() - 2);
            if (store.find(name)) {
                return fail(number, QStringLiteral("section [%1] appears a second time").arg(name));
            }
            // current points into sections_ and is taken again after every append, since an append
            // may move the list's elements.
            store.sections_.append(Section{name, {}, number});
            current = &store.sections_.last();
            continue;
        }
        qsizetype sep = -1;
        // The separator is the first '=' or ':' in the line, so later ones belong to the value:
        // "url: host:8089" gives key "url" and value "host:8089".
        for (qsizetype k = 0; k < line.size(); ++k) {
            if (line[k] == QLatin1Char('=') || line[k] == QLatin1Char(':')) {
                sep = k;
                break;
            }
        }
        // This check comes before the one for a missing section, so a stray line before any head
        // is reported as lacking a separator.
        if (sep < 0) {
            return fail(number, QStringLiteral("line has neither '=' nor ':'"));
        }
        if (!current) {
            return fail(number, QStringLiteral("key line before the first section head"));
        }
        const QString key = blank_trimmed(line.left(sep)).toLower();
        const QString value = blank_trimmed(line.mid(sep + 1));
        // A repeated key in one section is refused instead of letting the later value win.
        for (const Entry& e : current->entries) {
            if (e.key == key) {
                return fail(number, QStringLiteral("key '%1' appears a second time in section [%2]")
                                        .arg(key, current->name));
            }
        }
        current->entries.append(Entry{key, value});
    }
    return store;
}

IniStore::Section* IniStore::find(const QString& name) {
    for (Section& s : sections_) {
        if (s.name == name) {
            return &s;
        }
    }
    return nullptr;
}

const IniStore::Section* IniStore::find(const QString& name) const {
    return const_cast<IniStore*>(this)->find(name);
}

bool IniStore::has_section(const QString& name) const {
    return find(name) != nullptr;
}

Expected<QString> IniStore::get(const QString& section, const QString& key) const {
    const Section* s = find(section);
    if (!s) {
        return Expected<QString>::failure(
            QStringLiteral("%1: section [%2] is missing").arg(source_, section));
    }
    const QString lowered = key.toLower();
    for (const Entry& e : s->entries) {
        if (e.key == lowered) {
            return e.value;
        }
    }
    // The section's head is the line to look at when the file was edited by hand.
    const QString where =
        s->line > 0 ? QStringLiteral("%1, line %2").arg(source_).arg(s->line) : source_;
    return Expected<QString>::failure(
        QStringLiteral("%1: key '%2' is missing in section [%3]").arg(where, lowered, section));
}

Expected<int> IniStore::get_int(const QString& section, const QString& key) const {
    auto text = get(section, key);
    if (!text) {
        return Expected<int>::failure(text.error());
    }
    // The sign is stripped only for the digit check; toInt then reads the full text, so "+42"
    // gives 42, "4 2" fails the check, and a number beyond int's range makes toInt report failure.
    QString digits = *text;
    if (digits.startsWith(QLatin1Char('+')) || digits.startsWith(QLatin1Char('-'))) {
        digits = digits.mid(1);
    }
    bool all_digits = !digits.isEmpty();
    for (QChar c : digits) {
        all_digits = all_digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    }
    bool ok = false;
    const int value = all_digits ? text->toInt(&ok, 10) : 0;
    if (!ok) {
        return Expected<int>::failure(
            QStringLiteral("%1: key '%2' in section [%3] is not a decimal whole number: '%4'")
                .arg(source_, key.toLower(), section, *text));
    }
    return value;
}

void IniStore::ensure_section(const QString& name) {
    if (!find(name)) {
        sections_.append(Section{name, {}, 0});
    }
}

Status IniStore::set(const QString& section, const QString& key, const QString& value) {
    if (value.contains(QLatin1Char('\r')) || value.contains(QLatin1Char('\n'))) {
        return Status::failure(
            QStringLiteral("the value for '%1' holds a line break, which the file cannot hold")
                .arg(key.toLower()));
    }
    if (!text_file::round_trips(value, encoding_)) {
        return Status::failure(QStringLiteral("the value for '%1' holds a character that the "
                                              "file's character set cannot hold")
                                   .arg(key.toLower()));
    }
    // The section must already exist; callers that may meet a new one call ensure_section first.
    Section* s = find(section);
    if (!s) {
        return Status::failure(QStringLiteral("section [%1] does not exist").arg(section));
    }
    const QString lowered = key.toLower();
    // An existing key keeps its place and takes the new value; a new key goes at the end of its
    // section.
    for (Entry& e : s->entries) {
        if (e.key == lowered) {
            e.value = value;
            return {};
        }
    }
    s->entries.append(Entry{lowered, value});
    return {};
}

QByteArray IniStore::text() const {
    // Each section is written as its head, one "key = value" line per entry and a blank line, all
    // in encoding_ with the line end from text_file.
    const QByteArray eol = text_file::line_end();
    QByteArray out;
    for (const Section& s : sections_) {
        out += text_file::encode(QLatin1Char('[') + s.name + QLatin1Char(']'), encoding_) + eol;
        for (const Entry& e : s.entries) {
            out += text_file::encode(e.key + QStringLiteral(" = ") + e.value, encoding_) + eol;
        }
        out += eol;
    }
    return out;
}

Status IniStore::save(const QString& path) const {
    // Hands the whole serialized store to text_file::write_atomic.
    return text_file::write_atomic(path, text());
}
