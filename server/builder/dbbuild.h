#pragma once
// Builds the bundled planning database from the committed seed files: the catalogues, the crop
// models and the modelled daily weather of the stations.

#include <string>

namespace server {

// Writes a new database at outPath (through a temporary file, so a failed build leaves no
// half-written database behind). Raises std::runtime_error naming the seed file and row at fault.
void buildDatabase(const std::string& seedDir, const std::string& outPath);

// The client's available water formula for a soil (fraction of volume), used to check the seeds.
double availableWater(double sand, double clay, double organicMatter, double bulkDensity);

}  // namespace server
