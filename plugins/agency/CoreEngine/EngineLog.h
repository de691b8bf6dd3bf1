#pragma once

#include <QDebug>
#include <QMessageLogger>

// Log lines of the engine carry their source file (a path relative to the
// repository, without extension), line and function in every build type.
// Texts are written unquoted.
#define ZOL_ENGINE_INFO(sourceFile) QMessageLogger(sourceFile, __LINE__, Q_FUNC_INFO).info().noquote()
#define ZOL_ENGINE_WARNING(sourceFile) QMessageLogger(sourceFile, __LINE__, Q_FUNC_INFO).warning().noquote()
