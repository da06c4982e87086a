#pragma once
// What the engines share when a failure leaves a worker thread: every exception
// becomes an AppError carrying the original text.

#include "core/AppError.h"

#include <QString>
#include <exception>
#include <string>

// AppError as it is, audio errors as code-2 audio-conversion errors, download
// errors in the download domain with their cause, anything else with its own text.
AppError engineFailure(const std::exception_ptr& failure);

// A path as the C++ libraries take it (the file system's encoding).
std::string localEnginePath(const QString& path);
