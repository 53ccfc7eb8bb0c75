#pragma once
// A number box: free text that reads as a number (empty or not a number reads as 0), shown with a
// display format once the user has finished editing, optionally kept within limits.

#include <QLineEdit>

#include <optional>
#include <string>

namespace widgets {

class CurrencyEdit : public QLineEdit {
    Q_OBJECT

public:
    explicit CurrencyEdit(QWidget* parent = nullptr);

    // A format of formatFloat ("###0.00", "0", "#,##0.00").
    void setDisplayFormat(std::string format);
    const std::string& displayFormat() const { return m_format; }
    // Values outside [minValue, maxValue] are brought to the nearest limit; min == max means
    // no limits.
    void setLimits(double minValue, double maxValue);

    // The text as a number, within the limits.
    double value() const;
    // Sets the text to the value in the display format.
    void setValue(double value);

    // Decimal text in the user's separators (thousands separators allowed), or nothing.
    static std::optional<double> parse(const QString& text);

private:
    void normalise();
    double clip(double value) const;

    std::string m_format = "0.00";
    double m_min = 0;
    double m_max = 0;
};

}  // namespace widgets
