#pragma once
// The outcome of one operation of the TCP library: a success flag and, for a failure, the
// text that says why (the system's error text or one of the library's own). Every
// successful result carries an empty message; a default result is an unsuccessful one.
#include <string>

class pipe_ret_t {
public:
    pipe_ret_t() = default;
    pipe_ret_t(bool successFlag, std::string msg) : m_Successful(successFlag), m_Msg(std::move(msg)) {}

    bool isSuccessful() const { return m_Successful; }
    const std::string& message() const { return m_Msg; }

    static pipe_ret_t success(const std::string& msg = "") { return pipe_ret_t(true, msg); }
    static pipe_ret_t failure(const std::string& msg) { return pipe_ret_t(false, msg); }

private:
    bool m_Successful = false;
    std::string m_Msg;
};
