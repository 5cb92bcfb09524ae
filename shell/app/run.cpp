#include "app/run.h"

#include "app/shell.h"

namespace velmora {

AssetTable app_assets();  // the web application's asset table, generated at build time

void run() {
  app::ShellOptions options;
  options.assets = app_assets();
  app::run_shell(std::move(options));
}

}  // namespace velmora
