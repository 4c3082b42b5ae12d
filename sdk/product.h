#pragma once
// Names of the product shared by every part of the server and the tray
// controller.
//
//   product_name       "Korvelandine": the default friendly name, the realm
//                      of the web interface's Basic authentication, the
//                      server token of the control server
//   product_file_name  "korvelandine": the application data folder and the
//                      names of the configuration, database and log files
//                      ("korvelandine.xml", "korvelandine.db",
//                      "korvelandine.log", "korvelandine_start.log")
constexpr const char* product_name = "Korvelandine";
constexpr const char* product_file_name = "korvelandine";
