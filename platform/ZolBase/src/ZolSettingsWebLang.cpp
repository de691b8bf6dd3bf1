/*
 * Picks the language tag for web content. A stored override wins; otherwise the tag comes from the
 * UI locale, with Chinese split by script or region and other languages cut to the bare language
 * code.
 */
#include "ZolSettings.h"

namespace {

const QString kWebUseLangKey = QStringLiteral("Language/WebUseLang");

} // namespace

QString ZolSettings::getWebUseLang() const
{
    const QString stored = getSetting(kWebUseLangKey).toString();
    if (!stored.isEmpty())
        return stored;
    const QLocale locale = getUiLocaleLang();
    if (locale.language() == QLocale::Chinese) {
        const bool traditional = locale.script() == QLocale::TraditionalChineseScript
            || locale.country() == QLocale::Taiwan || locale.country() == QLocale::HongKong
            || locale.country() == QLocale::Macau;
        return traditional ? QStringLiteral("zh-TW") : QStringLiteral("zh-CN");
    }
    // "en_US" -> "en"
    return locale.name().section(QLatin1Char('_'), 0, 0);
}

void ZolSettings::setWebUseLang(const QString& lang)
{
    // An empty tag is passed on as an invalid QVariant; the getter takes empty stored text as no
    // override.
    setSetting(kWebUseLangKey, lang.isEmpty() ? QVariant() : QVariant(lang), true);
}
