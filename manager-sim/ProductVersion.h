#pragma once

#include <QString>

/// The product version the stand-in Manager carries: "3.08.0044".
QString ProductVersion();
