// The out-of-line members of the four exported classes: the two exception
// classes, and the constructors and destructors of the two abstract archive
// classes (so that their type information and tables are emitted once, here,
// and exported).
#include "pakton.hpp"

namespace qarv {
namespace pakton_ns {

ZipException::ZipException() : std::exception(), message_() {}

ZipException::ZipException(const std::string& message) : std::exception(), message_(message) {}

ZipException::ZipException(const ZipException& other)
    : std::exception(other), message_(other.message_) {}

ZipException& ZipException::operator=(const ZipException& other) {
    std::exception::operator=(other);
    message_ = other.message_;
    return *this;
}

ZipException::~ZipException() noexcept {}

const char* ZipException::what() const noexcept { return message_.c_str(); }

InternalError::InternalError() : ZipException() {}

InternalError::InternalError(const std::string& message) : ZipException(message) {}

InternalError::InternalError(const InternalError& other) : ZipException(other) {}

InternalError& InternalError::operator=(const InternalError& other) {
    ZipException::operator=(other);
    return *this;
}

InternalError::~InternalError() noexcept {}

Zipper::Zipper() {}

Zipper::~Zipper() {}

Unzipper::Unzipper() {}

Unzipper::~Unzipper() {}

}  // namespace pakton_ns
}  // namespace qarv
