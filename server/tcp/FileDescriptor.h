#pragma once
// One socket descriptor, -1 until set: 0 is the process's standard input, which a failed
// start must never close.
class FileDescriptor {
public:
    int get() const { return m_Sockfd; }
    void set(int fd) { m_Sockfd = fd; }
    bool isValid() const { return m_Sockfd >= 0; }

private:
    int m_Sockfd = -1;
};
