#pragma once

#include <QString>
#include <exception>

// Every failure of the program's logic is one of these: callers catch where the
// behaviour says the failure is reported, and show or record message().
class Failure : public std::exception {
public:
    explicit Failure(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// A failed operating-system call: the code is the errno value.
class OsError : public Failure {
public:
    explicit OsError(int code);
    int code() const noexcept { return m_code; }

    // "System Error.  Code: N.\r\n" + the system's text; a code of 0 has no
    // system text and reads "A call to an OS function failed".
    static QString messageFor(int code);

private:
    int m_code;
};
