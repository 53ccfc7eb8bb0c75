#include "widgets/currencyedit.h"

#include <QValidator>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "formats/formats.h"

namespace widgets {

namespace {

// Without grouping, a point and a comma can only be the decimal separator, whichever the user's
// is; with grouping only the user's own decimal separator is one.
bool isDecimalChar(QChar c, const formats::FormatSettings& fs, bool grouped) {
    if (c == QLatin1Char(fs.decimalSeparator))
        return true;
    return !grouped && (c == u'.' || c == u',');
}

// The text as plain "[-]digits[.digits]" for from_chars, or nothing when it is no number of the
// box. Grouping is taken only in its own places: "1,234.50", never "12,5".
std::optional<std::string> canonical(const QString& input, bool grouped, int maxDecimals) {
    const formats::FormatSettings& fs = formats::formatSettings();
    const QString text = input.trimmed();
    std::string out;
    qsizetype i = 0;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
        if (text[i] == u'-')
            out += '-';
        ++i;
    }
    qsizetype decimalAt = -1;
    for (qsizetype j = i; j < text.size(); ++j)
        if (isDecimalChar(text[j], fs, grouped)) {
            decimalAt = j;
            break;
        }
    int intDigits = 0;
    int sinceGroup = -1;  // digits since the last group separator; -1 before the first
    const QString group = QString::fromStdString(fs.thousandSeparator);
    const qsizetype intEnd = decimalAt < 0 ? text.size() : decimalAt;
    for (qsizetype j = i; j < intEnd; ++j) {
        const char16_t c = text[j].unicode();
        if (c >= u'0' && c <= u'9') {
            out += static_cast<char>(c);
            ++intDigits;
            if (sinceGroup >= 0)
                ++sinceGroup;
        } else if (grouped && !group.isEmpty() &&
                   QStringView(text).sliced(j, intEnd - j).startsWith(group) && intDigits > 0 &&
                   (sinceGroup < 0 ? intDigits <= 3 : sinceGroup == 3)) {
            sinceGroup = 0;
            j += group.size() - 1;
        } else {
            return std::nullopt;
        }
    }
    if (sinceGroup >= 0 && sinceGroup != 3)
        return std::nullopt;
    if (decimalAt >= 0) {
        int decimals = 0;
        out += '.';
        for (qsizetype j = decimalAt + 1; j < text.size(); ++j) {
            const char16_t c = text[j].unicode();
            if (c < u'0' || c > u'9')
                return std::nullopt;
            out += static_cast<char>(c);
            ++decimals;
        }
        if (maxDecimals >= 0 && decimals > maxDecimals)
            return std::nullopt;
    }
    return out;
}

std::optional<double> toNumber(const std::string& s) {
    const char* begin = s.data();
    const char* end = s.data() + s.size();
    bool negative = false;
    if (begin != end && *begin == '-') {
        negative = true;
        ++begin;
    }
    // "12." and ".5" are what a user has typed so far; from_chars wants digits on both sides.
    std::string digits(begin, end);
    if (!digits.empty() && digits.front() == '.')
        digits.insert(digits.begin(), '0');
    if (!digits.empty() && digits.back() == '.')
        digits.pop_back();
    double value = 0;
    const auto [stop, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                            std::chars_format::fixed);
    if (digits.empty() || ec != std::errc() || stop != digits.data() + digits.size() ||
        !std::isfinite(value))
        return std::nullopt;
    return negative ? -value : value;
}

// Refuses, key by key, whatever the box could not read as the number the user means.
class NumberValidator final : public QValidator {
public:
    explicit NumberValidator(CurrencyEdit& box) : QValidator(&box), m_box(box) {}

    State validate(QString& input, int&) const override {
        if (input.isEmpty())
            return Acceptable;
        const formats::FormatSettings& fs = formats::formatSettings();
        const bool grouped = m_box.groupsThousands();
        // The box holds the user's own separator, whichever of the two the user typed.
        int separators = 0;
        for (QChar& c : input)
            if (isDecimalChar(c, fs, grouped)) {
                c = QLatin1Char(fs.decimalSeparator);
                ++separators;
            }
        if (separators > (m_box.decimals() > 0 ? 1 : 0))
            return Invalid;
        if (input.front().isSpace() || input.back().isSpace() || input.front() == u'+')
            return Invalid;
        const bool negative = input.front() == u'-';
        if (negative && !m_box.allowsNegative())
            return Invalid;
        if (negative && input.size() == 1)
            return Intermediate;
        const auto plain = canonical(input, grouped, m_box.decimals());
        if (!plain)
            return grouped ? Intermediate : Invalid;
        if (*plain == "." || *plain == "-.")
            return Intermediate;
        const auto value = toNumber(*plain);
        if (!value)
            return Invalid;
        if (m_box.hasLimits() && *value > m_box.maximum())
            return Invalid;
        return Acceptable;
    }

private:
    CurrencyEdit& m_box;
};

}  // namespace

CurrencyEdit::CurrencyEdit(QWidget* parent) : QLineEdit(parent) {
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setValidator(new NumberValidator(*this));
    connect(this, &QLineEdit::editingFinished, this, &CurrencyEdit::normalise);
    setValue(0);
}

void CurrencyEdit::setDisplayFormat(std::string format) {
    const double current = value();
    m_format = std::move(format);
    const std::size_t point = m_format.find('.');
    m_decimals = point == std::string::npos ? 0 : static_cast<int>(m_format.size() - point - 1);
    setValue(current);
}

bool CurrencyEdit::groupsThousands() const {
    const std::size_t point = m_format.find('.');
    return m_format.substr(0, point).find(',') != std::string::npos;
}

void CurrencyEdit::setLimits(double minValue, double maxValue) {
    m_min = minValue;
    m_max = maxValue;
    setValue(value());
}

std::optional<double> CurrencyEdit::parse(const QString& text, bool grouped) {
    const auto plain = canonical(text, grouped, -1);
    if (!plain)
        return std::nullopt;
    return toNumber(*plain);
}

double CurrencyEdit::clip(double value) const {
    if (m_min == m_max)
        return value;
    return std::clamp(value, m_min, m_max);
}

double CurrencyEdit::value() const {
    return clip(parse(text(), groupsThousands()).value_or(0.0));
}

void CurrencyEdit::setValue(double value) {
    setText(QString::fromStdString(formats::formatFloat(m_format, clip(value))));
}

void CurrencyEdit::normalise() {
    setValue(value());
}

}  // namespace widgets
