#pragma once

#include "common/expected.h"

#include <QList>
#include <QString>
#include <QStringConverter>

// The INI store behind config.ini: sections and keys in file order, values verbatim.
class IniStore {
  public:
    struct Entry {
        QString key;  // always lower case
        QString value;
    };
    struct Section {
        QString name;
        QList<Entry> entries;
        int line = 0;  // of its head in the file; 0 when it was added in memory
    };

    // A missing file gives an empty store. `path` is also the name used in error messages.
    static Expected<IniStore> load(const QString& path);
    // Parses text already in memory; `source` names it in error messages.
    static Expected<IniStore> parse(const QString& text, const QString& source);

    Expected<QString> get(const QString& section, const QString& key) const;
    // Reads a value that must be a decimal whole number.
    Expected<int> get_int(const QString& section, const QString& key) const;
    bool has_section(const QString& name) const;
    void ensure_section(const QString& name);
    // Refuses values that hold CR or LF, which would forge lines of the file, and values that
    // the file's character set cannot hold, which would be saved changed.
    Status set(const QString& section, const QString& key, const QString& value);

    QByteArray text() const;
    Status save(const QString& path) const;

    const QList<Section>& sections() const { return sections_; }

    // The file's character set: the platform's 8-bit one unless a test names another.
    void set_encoding(QStringConverter::Encoding encoding) { encoding_ = encoding; }

  private:
    Section* find(const QString& name);
    const Section* find(const QString& name) const;

    QString source_;
    QList<Section> sections_;
    QStringConverter::Encoding encoding_ = QStringConverter::System;
};
