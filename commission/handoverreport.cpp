/*
 * Turns a run's per-motor results into the customer handover report. handoverHtml builds one HTML
 * page with a heading, a results table and the summary line. writeHandoverPdf lays that page out
 * through QTextDocument onto a landscape A4 QPdfWriter. Every piece of text taken from the site,
 * the file name or the results is HTML-escaped before it goes into the markup.
 */
#include "commission/handoverreport.h"

#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextDocument>

namespace blinds {

QString handoverHtml(const QString &site, const QList<TargetResult> &results, const RunInfo &info)
{
    QString html = QStringLiteral("<html><body>");
    html += QStringLiteral("<h2>%1</h2>").arg(site.toHtmlEscaped());
    // The date is when the report is generated, not when the checks ran, and only the file's name
    // is shown, without its directory.
    html += QStringLiteral("<p>Commissioning report, %1<br>Installation file: %2</p>")
                .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")),
                     QFileInfo(info.file).fileName().toHtmlEscaped());
    html += QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\" width=\"100%\">"
                           "<tr><th>Name</th><th>Room</th><th>Address</th><th>Channel</th>"
                           "<th>Result</th><th>Tries</th><th>Data</th><th>Response</th>"
                           "<th>Checked at</th></tr>");
    for (const TargetResult &result : results) {
        const bool answered = result.outcome == TargetResult::Outcome::Answered;
        // The cells follow the header's nine columns. Data and response time are filled only for
        // motors that answered, and the check time only when one was recorded.
        const QStringList cells{result.target.names(),
                                result.target.rooms(),
                                addressToText(result.target.address),
                                QString::number(result.target.channel),
                                outcomeText(result.outcome, info.kind),
                                QString::number(result.tries),
                                answered ? QString::number(result.reply.data) : QString(),
                                answered ? QStringLiteral("%1 ms").arg(result.timeMs) : QString(),
                                result.sentAt.isValid()
                                    ? result.sentAt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                    : QString()};
        html += QStringLiteral("<tr>");
        for (const QString &cell : cells)
            html += QStringLiteral("<td>%1</td>").arg(cell.toHtmlEscaped());
        html += QStringLiteral("</tr>");
    }
    // The closing paragraph carries summaryLine() for the same results and run, escaped like the
    // cells.
    html += QStringLiteral("</table><p>%1</p></body></html>")
                .arg(summaryLine(results, info).toHtmlEscaped());
    return html;
}

bool writeHandoverPdf(const QString &path, const QString &site, const QList<TargetResult> &results,
                      const RunInfo &info, QString *error)
{
    // QPdfWriter says nothing when it cannot write: the file is tried first.
    {
        // Opening the probe creates or empties the file. It is closed at the end of this block,
        // before QPdfWriter opens the same path.
        QFile probe(path);
        if (!probe.open(QIODevice::WriteOnly)) {
            *error = probe.errorString();
            return false;
        }
    }
    QPdfWriter writer(path);
    writer.setTitle(site);
    writer.setCreator(QStringLiteral("blinds-commission"));
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageOrientation(QPageLayout::Landscape);
    writer.setPageMargins(QMarginsF(12, 12, 12, 12), QPageLayout::Millimeter);
    // The 9-point default font applies to the whole document, which keeps the nine-column table
    // within a landscape page.
    QTextDocument document;
    QFont font = document.defaultFont();
    font.setPointSize(9);
    document.setDefaultFont(font);
    document.setHtml(handoverHtml(site, results, info));
    // print() paginates the document over as many pages as the table needs.
    document.print(&writer);
    return true;
}

} // namespace blinds
