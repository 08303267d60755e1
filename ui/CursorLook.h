#pragma once

#include <QString>

class QTextEdit;

// What the ribbon's boxes show of the text at the cursor, or of the whole
// selection: the style of the paragraphs, the font family and the size.
// Where a selection mixes them a value is unset, and its box shows nothing,
// as in any word processor.
struct CursorLook
{
    // The heading level every touched paragraph saves as (0: normal
    // text), or -1 when they differ.
    int headingLevel = 0;
    // Empty when the selection mixes families.
    QString fontFamily;
    // In points; 0 when the selection mixes sizes.
    double pointSize = 0;

    static CursorLook of(const QTextEdit *editor);

    bool operator==(const CursorLook &o) const
    {
        return headingLevel == o.headingLevel && fontFamily == o.fontFamily && pointSize == o.pointSize;
    }
    bool operator!=(const CursorLook &o) const { return !(*this == o); }
};
