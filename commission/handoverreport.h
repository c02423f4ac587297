#pragma once

#include "commissioning/runreport.h"

#include <QString>

namespace blinds {

// The report handed to the customer: the site's name, the date, every motor
// with its result and the summary line, as a PDF (Qt's own writer, A4). The
// fonts are embedded, so names in Chinese print as they show.
bool writeHandoverPdf(const QString &path, const QString &site, const QList<TargetResult> &results,
                      const RunInfo &info, QString *error);

// The same as HTML, which the PDF is laid out from.
QString handoverHtml(const QString &site, const QList<TargetResult> &results, const RunInfo &info);

} // namespace blinds
