#include "DocumentPrinter.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QPainter>
#include <QPrinter>
#include <QProgressDialog>
#include <QTextDocument>
#include <QTextFrame>

#include <memory>

DocumentPrinter::DocumentPrinter(const QTextDocument *document, const QFont &font) : source(document), font(font) {}

bool DocumentPrinter::print(QPrinter *printer, QWidget *parent)
{
    pages = 0;
    wasCancelled = false;
    if (!source || !printer)
        return false;
    // The page is ours from edge to edge: the margins are the export's.
    printer->setFullPage(true);
    const double dpi = printer->resolution();
    const auto mm = [dpi](double v) { return v * dpi / 25.4; };
    const QRectF paper = printer->pageLayout().fullRectPixels(int(dpi));
    const QRectF body(mm(20), mm(25), paper.width() - mm(40), paper.height() - mm(50));
    if (body.width() <= 0 || body.height() <= 0)
        return false;

    // A copy has the document's text and formats and none of the editor's
    // drawing: a highlighter's formats live in the original's layouts only.
    // Its parent is the original, which resolves its pictures.
    std::unique_ptr<QTextDocument> copy(source->clone(const_cast<QTextDocument *>(source)));
    // As in the export, Latin text is set without ligatures: the PDF's text
    // is then found and copied as typed ("first", not "\uFB01rst").
    QFont textFont = font;
    textFont.setStyleStrategy(QFont::PreferNoShaping);
    copy->setDefaultFont(textFont);
    QTextFrameFormat root = copy->rootFrame()->frameFormat();
    root.setMargin(0);
    root.setPadding(0);
    root.setBorder(0);
    copy->rootFrame()->setFrameFormat(root);
    QAbstractTextDocumentLayout *layout = copy->documentLayout();
    layout->setPaintDevice(printer);
    copy->setPageSize(body.size());
    pages = std::max(1, copy->pageCount());

    QPainter p;
    if (!p.begin(printer))
        return false;
    QFont small = textFont;
    small.setPointSizeF(9);
    const QFontMetricsF fm(small, printer);
    const QRectF headerRect(body.left(), mm(10), body.width(), body.top() - mm(14));
    const QRectF footerRect(body.left(), body.bottom() + mm(4), body.width(), mm(10));

    std::unique_ptr<QProgressDialog> progress;
    if (pages >= progressFrom) {
        progress = std::make_unique<QProgressDialog>(tr("Printing\u2026"), tr("Cancel"), 0, pages, parent);
        progress->setWindowModality(Qt::ApplicationModal);
        progress->setMinimumDuration(0);
        progress->setValue(0);
    }
    for (int page = 0; page < pages; ++page) {
        if (progress) {
            progress->setValue(page);
            if (progress->wasCanceled()) {
                wasCancelled = true;
                p.end();
                printer->abort();
                return false;
            }
        }
        if (page > 0 && !printer->newPage()) {
            p.end();
            return false;
        }
        p.setFont(small);
        p.setPen(QColor(0x55, 0x55, 0x55));
        if (!header.isEmpty())
            p.drawText(headerRect, Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine,
                       fm.elidedText(header, Qt::ElideRight, headerRect.width()));
        const QString pageText = tr("Page %1 of %2").arg(page + 1).arg(pages);
        const double pageTextWidth = fm.horizontalAdvance(pageText) + mm(6);
        if (!footer.isEmpty())
            p.drawText(footerRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                       fm.elidedText(footer, Qt::ElideRight, footerRect.width() - pageTextWidth));
        p.drawText(footerRect, Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine, pageText);

        // This page's slice of the laid-out text, drawn into the body.
        p.save();
        const QRectF slice(0, page * body.height(), body.width(), body.height());
        p.translate(body.left(), body.top() - slice.top());
        p.setClipRect(slice);
        QAbstractTextDocumentLayout::PaintContext context;
        // Lines that only touch the slice's edges belong to the pages beside
        // it: drawn here they would be clipped from sight, yet their text would
        // stay in the PDF (found twice by search and copying).
        context.clip = slice.adjusted(0, 1, 0, -1);
        context.palette.setColor(QPalette::Text, Qt::black);
        layout->draw(&p, context);
        p.restore();
    }
    if (progress)
        progress->setValue(pages);
    return p.end();
}
