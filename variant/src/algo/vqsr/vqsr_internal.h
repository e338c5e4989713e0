// What the files of the recalibration folder share.
#pragma once

// Formats like printf, with NaN written "nan", onto standard error.
void vqsrPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
