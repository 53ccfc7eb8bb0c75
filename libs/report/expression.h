#pragma once
// The bracket expressions of text objects: "Page [Page#]", "[frxDBDataset5."NOMBRE"]".

#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace report {

struct TextPart {
    bool expression = false;  // text is the inside of a "[...]" part
    QString text;
};

// Cuts a text into literal runs and bracketed parts. Brackets nest, and a "]" inside a quoted
// string does not close its part; a "[" that is never closed is literal text.
std::vector<TextPart> splitExpressions(const QString& text);

// Replaces every bracketed part by evaluate(inside); literal runs are copied unchanged and the
// results are not scanned again, so a value that itself holds brackets prints as it is.
QString expandText(const QString& text, const std::function<QString(const QString&)>& evaluate);

// A dataset field written as the dataset's user name, a dot and the field name in double
// quotes: frxDBDataset5."NOMBRE". Blanks around the parts are allowed.
struct FieldRef {
    QString dataSet;
    QString field;
};
std::optional<FieldRef> parseFieldRef(const QString& expression);

}  // namespace report
