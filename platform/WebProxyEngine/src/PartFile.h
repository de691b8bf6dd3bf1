#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <memory>

#include <sys/types.h>

namespace webproxy {

// The "<target>.part" a file download writes, owned by one transfer.
//
// The target is claimed in a process-wide registry, and the part is locked
// with flock(2) so that a transfer of another process cannot share it
// either. Neither the target nor the part may be a symbolic link: the part
// is opened with O_NOFOLLOW, so a link planted after the check is not
// followed. Network thread only; one instance per transfer.
//
// A part is continued only while it is still the same file: the validator
// of the reply that began it (its ETag, else its Last-Modified) and the
// file's whole length are kept with a kept part, in memory; the validator
// goes out as "If-Range", and a partial reply must carry both. A part
// without a known validator is not kept, and one found on disk without it
// starts afresh. A part with other names (a hard link) is refused like a
// symbolic link: truncating or writing it would change those files too.
class PartFile
{
public:
    PartFile() = default;
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    // Claims `target` and opens its part: with `resume` it continues a part
    // this process kept, else it starts empty. 0 or a FileDownloader::LocalError,
    // with the reason in `text`. Touches no file when the target is in use.
    int open(const QString& target, bool resume, QString* text);
    bool isOpen() const;

    QFile& file() { return *m_file; }
    QString path() const { return m_path; }
    // Bytes of an earlier transfer kept at the start of the part.
    qint64 resumedBytes() const { return m_resumed; }
    // The validator of the reply that began the part; empty when unknown.
    QByteArray validator() const { return m_validator; }
    void setValidator(const QByteArray& validator) { m_validator = validator; }
    // The whole length of the file the part belongs to; -1 when unknown.
    qint64 totalLength() const { return m_totalLength; }
    void setTotalLength(qint64 length) { m_totalLength = length; }

    // Flushes, then moves the part over the target. 0 or FileWriteError.
    int commit(QString* text);
    // Closes the part, removing it unless `keep` and its validator is known.
    void discard(bool keep);

    // Removes the part of `target` that a transfer of this process kept for
    // a later continuation; nothing else (the target, a part in use, a part
    // that was replaced since, a link). True when one was removed.
    static bool removeKept(const QString& target);

private:
    // open() once the target is claimed.
    int openLocked(bool resume, QString* text);
    // The part's name still denotes the file this transfer opened.
    bool stillOurs() const;
    void release();

    QString m_target;
    QString m_path;
    QString m_claim; // key in the registry while claimed
    QByteArray m_validator;
    qint64 m_totalLength = -1;
    std::unique_ptr<QFile> m_file;
    qint64 m_resumed = 0;
    dev_t m_device = 0;
    ino_t m_inode = 0;
};

} // namespace webproxy
