#pragma once
// Turns what is typed into a line edit into capitals, as boxes whose text is upper case do.

#include <QValidator>

namespace widgets {

class UpperCaseValidator final : public QValidator {
    Q_OBJECT

public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override;
};

}  // namespace widgets
