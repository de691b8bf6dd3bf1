#include <QVariant>
