#pragma once
// The one exception type of the workbook writer. Its message is Spanish and complete, because the
// program shows it to the user as it is.

#include <stdexcept>

namespace xls {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace xls
