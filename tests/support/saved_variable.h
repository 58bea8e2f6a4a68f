// An environment variable a test changes for a while: its value (or its absence) is put back when
// the guard goes, however the test ends.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace vellumark::Fixtures {

class SavedVariable {
public:
    explicit SavedVariable(const char* name) : name_(name) {
        if (const char* value = std::getenv(name))
            value_ = value;
    }
    ~SavedVariable() {
        if (value_)
            setenv(name_.c_str(), value_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    SavedVariable(const SavedVariable&) = delete;
    SavedVariable& operator=(const SavedVariable&) = delete;

private:
    std::string name_;
    std::optional<std::string> value_;
};

} // namespace vellumark::Fixtures
