// The printer models the filter can drive. Rows sharing an id are the same
// hardware sold under another name, colour, region or bundle. Lookups take the
// first matching row, so model names are unique. Columns: id, manufacturer,
// model name, identity, description, class word, width in dots, capability
// words, unit (mm), second unit.
#include "norvik_model.h"

// Row order matters: id and name lookups return the first match, while
// norvik_printer_model_brief_find_by_id2 returns the last. The id column also keys model_quirks.
// Ids listed there, such as 0x1001 (4097), get its overrides; ids not listed, such as 0x1007
// (4103), 0x1014 (4116) or -1, keep every default. The width column feeds head_dots in the job
// code and the width property. The "Unknown" row is the only one outside the "Norvik" manufacturer
// list.
const norvik_model_brief model_brief_table[NORVIK_MODEL_ROWS] = {
    // 58 mm desktop receipt printer with auto-cutter; the filter's default model
    {0x1001, "Norvik",  "Tern58",        "Norvik Tern58",        "Norvik Tern58 58 mm Desktop Receipt Printer",                              1,  384,  8401,  28679, 0.0625f, 0.0f},
    {0x1001, "Norvik",  "Tern58-B",      "Norvik Tern58-B",      "Norvik Tern58-B 58 mm Desktop Receipt Printer",                            1,  384,  8401,  28679, 0.0625f, 0.0f},
    {0x1001, "Norvik",  "Tern58-W",      "Norvik Tern58-W",      "Norvik Tern58-W 58 mm Desktop Receipt Printer",                            1,  384,  8401,  28679, 0.0625f, 0.0f},
    {0x1001, "Norvik",  "Tern58-EU",     "Norvik Tern58-EU",     "Norvik Tern58-EU 58 mm Desktop Receipt Printer",                           1,  384,  8401,  28679, 0.0625f, 0.0f},
    {0x1001, "Norvik",  "Tern58-UK",     "Norvik Tern58-UK",     "Norvik Tern58-UK 58 mm Desktop Receipt Printer",                           1,  384,  8401,  28679, 0.0625f, 0.0f},
    {0x1001, "Norvik",  "Tern58-US",     "Norvik Tern58-US",     "Norvik Tern58-US 58 mm Desktop Receipt Printer",                           1,  384,  8401,  28679, 0.0625f, 0.0f},
    {0x1001, "Norvik",  "Tern58-JP",     "Norvik Tern58-JP",     "Norvik Tern58-JP 58 mm Desktop Receipt Printer",                           1,  384,  8401,  28679, 0.0625f, 0.0f},
    {0x1001, "Norvik",  "Tern58-CN",     "Norvik Tern58-CN",     "Norvik Tern58-CN 58 mm Desktop Receipt Printer",                           1,  384,  8401,  28679, 0.0625f, 0.0f},
    {0x1001, "Norvik",  "Tern58-KIT",    "Norvik Tern58-KIT",    "Norvik Tern58-KIT 58 mm Desktop Receipt Printer",                          1,  384,  8401,  28679, 0.0625f, 0.0f},
    {0x1001, "Norvik",  "Tern58-POS",    "Norvik Tern58-POS",    "Norvik Tern58-POS 58 mm Desktop Receipt Printer",                          1,  384,  8401,  28679, 0.0625f, 0.0f},
    // 58 mm battery mobile receipt printer, tear bar
    {0x1002, "Norvik",  "Wren58",        "Norvik Wren58",        "Norvik Wren58 58 mm Mobile Receipt Printer",                               1,  384,  8401,  28680, 0.0625f, 0.0f},
    {0x1002, "Norvik",  "Wren58-EU",     "Norvik Wren58-EU",     "Norvik Wren58-EU 58 mm Mobile Receipt Printer",                            1,  384,  8401,  28680, 0.0625f, 0.0f},
    {0x1002, "Norvik",  "Wren58-UK",     "Norvik Wren58-UK",     "Norvik Wren58-UK 58 mm Mobile Receipt Printer",                            1,  384,  8401,  28680, 0.0625f, 0.0f},
    {0x1002, "Norvik",  "Wren58-US",     "Norvik Wren58-US",     "Norvik Wren58-US 58 mm Mobile Receipt Printer",                            1,  384,  8401,  28680, 0.0625f, 0.0f},
    {0x1002, "Norvik",  "Wren58-JP",     "Norvik Wren58-JP",     "Norvik Wren58-JP 58 mm Mobile Receipt Printer",                            1,  384,  8401,  28680, 0.0625f, 0.0f},
    {0x1002, "Norvik",  "Wren58-CASE",   "Norvik Wren58-CASE",   "Norvik Wren58-CASE 58 mm Mobile Receipt Printer",                          1,  384,  8401,  28680, 0.0625f, 0.0f},
    // 58 mm mobile receipt printer with Wi-Fi and NFC pairing
    {0x1003, "Norvik",  "Wren58N",       "Norvik Wren58N",       "Norvik Wren58N 58 mm Mobile Wi-Fi Receipt Printer",                      257,  384, 10927,  28681, 0.0625f, 0.0f},
    {0x1003, "Norvik",  "Wren58N-EU",    "Norvik Wren58N-EU",    "Norvik Wren58N-EU 58 mm Mobile Wi-Fi Receipt Printer",                   257,  384, 10927,  28681, 0.0625f, 0.0f},
    {0x1003, "Norvik",  "Wren58N-US",    "Norvik Wren58N-US",    "Norvik Wren58N-US 58 mm Mobile Wi-Fi Receipt Printer",                   257,  384, 10927,  28681, 0.0625f, 0.0f},
    {0x1003, "Norvik",  "Wren58N-JP",    "Norvik Wren58N-JP",    "Norvik Wren58N-JP 58 mm Mobile Wi-Fi Receipt Printer",                   257,  384, 10927,  28681, 0.0625f, 0.0f},
    {0x1003, "Norvik",  "Wren58N-DUO",   "Norvik Wren58N-DUO",   "Norvik Wren58N-DUO 58 mm Mobile Wi-Fi Receipt Printer",                  257,  384, 10927,  28681, 0.0625f, 0.0f},
    // 58 mm desktop receipt printer with Ethernet
    {0x1004, "Norvik",  "Tern58L",       "Norvik Tern58L",       "Norvik Tern58L 58 mm Desktop Ethernet Receipt Printer",                  513,  384, 10927,  28681, 0.0625f, 0.0f},
    {0x1004, "Norvik",  "Tern58L-EU",    "Norvik Tern58L-EU",    "Norvik Tern58L-EU 58 mm Desktop Ethernet Receipt Printer",               513,  384, 10927,  28681, 0.0625f, 0.0f},
    {0x1004, "Norvik",  "Tern58L-US",    "Norvik Tern58L-US",    "Norvik Tern58L-US 58 mm Desktop Ethernet Receipt Printer",               513,  384, 10927,  28681, 0.0625f, 0.0f},
    {0x1004, "Norvik",  "Tern58L-JP",    "Norvik Tern58L-JP",    "Norvik Tern58L-JP 58 mm Desktop Ethernet Receipt Printer",               513,  384, 10927,  28681, 0.0625f, 0.0f},
    {0x1004, "Norvik",  "Tern58L-KIT",   "Norvik Tern58L-KIT",   "Norvik Tern58L-KIT 58 mm Desktop Ethernet Receipt Printer",              513,  384, 10927,  28681, 0.0625f, 0.0f},
    // 58 mm compact top-loading receipt printer
    {0x1005, "Norvik",  "Tern58S",       "Norvik Tern58S",       "Norvik Tern58S 58 mm Compact Receipt Printer",                             1,  384, 10927,  28679, 0.0625f, 0.0f},
    {0x1005, "Norvik",  "Tern58S-W",     "Norvik Tern58S-W",     "Norvik Tern58S-W 58 mm Compact Receipt Printer",                           1,  384, 10927,  28679, 0.0625f, 0.0f},
    {0x1005, "Norvik",  "Tern58S-EU",    "Norvik Tern58S-EU",    "Norvik Tern58S-EU 58 mm Compact Receipt Printer",                          1,  384, 10927,  28679, 0.0625f, 0.0f},
    {0x1005, "Norvik",  "Tern58S-US",    "Norvik Tern58S-US",    "Norvik Tern58S-US 58 mm Compact Receipt Printer",                          1,  384, 10927,  28679, 0.0625f, 0.0f},
    // 58 mm high-speed receipt printer
    {0x1006, "Norvik",  "Tern58H",       "Norvik Tern58H",       "Norvik Tern58H 58 mm High-Speed Receipt Printer",                        257,  384, 10927,  28679, 0.0625f, 0.0f},
    {0x1006, "Norvik",  "Tern58H-EU",    "Norvik Tern58H-EU",    "Norvik Tern58H-EU 58 mm High-Speed Receipt Printer",                     257,  384, 10927,  28679, 0.0625f, 0.0f},
    {0x1006, "Norvik",  "Tern58H-US",    "Norvik Tern58H-US",    "Norvik Tern58H-US 58 mm High-Speed Receipt Printer",                     257,  384, 10927,  28679, 0.0625f, 0.0f},
    {0x1006, "Norvik",  "Tern58H-CN",    "Norvik Tern58H-CN",    "Norvik Tern58H-CN 58 mm High-Speed Receipt Printer",                     257,  384, 10927,  28679, 0.0625f, 0.0f},
    // 58 mm economy receipt printer, tear bar only
    {0x1007, "Norvik",  "Tern58E",       "Norvik Tern58E",       "Norvik Tern58E 58 mm Economy Receipt Printer",                             1,  384,  8401,  28679, 0.0625f, 0.0f},
    {0x1007, "Norvik",  "Tern58E-EU",    "Norvik Tern58E-EU",    "Norvik Tern58E-EU 58 mm Economy Receipt Printer",                          1,  384,  8401,  28679, 0.0625f, 0.0f},
    {0x1007, "Norvik",  "Tern58E-US",    "Norvik Tern58E-US",    "Norvik Tern58E-US 58 mm Economy Receipt Printer",                          1,  384,  8401,  28679, 0.0625f, 0.0f},
    // 80 mm desktop receipt printer with auto-cutter
    {0x1011, "Norvik",  "Tern80",        "Norvik Tern80",        "Norvik Tern80 80 mm Desktop Receipt Printer",                              1,  576, 10927,  28679,  0.125f, 0.0f},
    {0x1011, "Norvik",  "Tern80-B",      "Norvik Tern80-B",      "Norvik Tern80-B 80 mm Desktop Receipt Printer",                            1,  576, 10927,  28679,  0.125f, 0.0f},
    {0x1011, "Norvik",  "Tern80-W",      "Norvik Tern80-W",      "Norvik Tern80-W 80 mm Desktop Receipt Printer",                            1,  576, 10927,  28679,  0.125f, 0.0f},
    {0x1011, "Norvik",  "Tern80-EU",     "Norvik Tern80-EU",     "Norvik Tern80-EU 80 mm Desktop Receipt Printer",                           1,  576, 10927,  28679,  0.125f, 0.0f},
    {0x1011, "Norvik",  "Tern80-UK",     "Norvik Tern80-UK",     "Norvik Tern80-UK 80 mm Desktop Receipt Printer",                           1,  576, 10927,  28679,  0.125f, 0.0f},
    {0x1011, "Norvik",  "Tern80-US",     "Norvik Tern80-US",     "Norvik Tern80-US 80 mm Desktop Receipt Printer",                           1,  576, 10927,  28679,  0.125f, 0.0f},
    {0x1011, "Norvik",  "Tern80-JP",     "Norvik Tern80-JP",     "Norvik Tern80-JP 80 mm Desktop Receipt Printer",                           1,  576, 10927,  28679,  0.125f, 0.0f},
    {0x1011, "Norvik",  "Tern80-CN",     "Norvik Tern80-CN",     "Norvik Tern80-CN 80 mm Desktop Receipt Printer",                           1,  576, 10927,  28679,  0.125f, 0.0f},
    {0x1011, "Norvik",  "Tern80-KIT",    "Norvik Tern80-KIT",    "Norvik Tern80-KIT 80 mm Desktop Receipt Printer",                          1,  576, 10927,  28679,  0.125f, 0.0f},
    {0x1011, "Norvik",  "Tern80-POS",    "Norvik Tern80-POS",    "Norvik Tern80-POS 80 mm Desktop Receipt Printer",                          1,  576, 10927,  28679,  0.125f, 0.0f},
    // 80 mm desktop receipt printer with Ethernet
    {0x1012, "Norvik",  "Tern80L",       "Norvik Tern80L",       "Norvik Tern80L 80 mm Desktop Ethernet Receipt Printer",                  513,  576, 10927,  28681,  0.125f, 0.0f},
    {0x1012, "Norvik",  "Tern80L-EU",    "Norvik Tern80L-EU",    "Norvik Tern80L-EU 80 mm Desktop Ethernet Receipt Printer",               513,  576, 10927,  28681,  0.125f, 0.0f},
    {0x1012, "Norvik",  "Tern80L-US",    "Norvik Tern80L-US",    "Norvik Tern80L-US 80 mm Desktop Ethernet Receipt Printer",               513,  576, 10927,  28681,  0.125f, 0.0f},
    {0x1012, "Norvik",  "Tern80L-JP",    "Norvik Tern80L-JP",    "Norvik Tern80L-JP 80 mm Desktop Ethernet Receipt Printer",               513,  576, 10927,  28681,  0.125f, 0.0f},
    {0x1012, "Norvik",  "Tern80L-KIT",   "Norvik Tern80L-KIT",   "Norvik Tern80L-KIT 80 mm Desktop Ethernet Receipt Printer",              513,  576, 10927,  28681,  0.125f, 0.0f},
    {0x1012, "Norvik",  "Tern80L-KDS",   "Norvik Tern80L-KDS",   "Norvik Tern80L-KDS 80 mm Desktop Ethernet Receipt Printer",              513,  576, 10927,  28681,  0.125f, 0.0f},
    // 80 mm high-speed receipt printer
    {0x1013, "Norvik",  "Tern80H",       "Norvik Tern80H",       "Norvik Tern80H 80 mm High-Speed Receipt Printer",                        257,  576, 10927,  28679,  0.125f, 0.0f},
    {0x1013, "Norvik",  "Tern80H-EU",    "Norvik Tern80H-EU",    "Norvik Tern80H-EU 80 mm High-Speed Receipt Printer",                     257,  576, 10927,  28679,  0.125f, 0.0f},
    {0x1013, "Norvik",  "Tern80H-US",    "Norvik Tern80H-US",    "Norvik Tern80H-US 80 mm High-Speed Receipt Printer",                     257,  576, 10927,  28679,  0.125f, 0.0f},
    {0x1013, "Norvik",  "Tern80H-JP",    "Norvik Tern80H-JP",    "Norvik Tern80H-JP 80 mm High-Speed Receipt Printer",                     257,  576, 10927,  28679,  0.125f, 0.0f},
    {0x1013, "Norvik",  "Tern80H-CN",    "Norvik Tern80H-CN",    "Norvik Tern80H-CN 80 mm High-Speed Receipt Printer",                     257,  576, 10927,  28679,  0.125f, 0.0f},
    // 80 mm splash-proof kitchen receipt printer with loud buzzer
    {0x1014, "Norvik",  "Tern80K",       "Norvik Tern80K",       "Norvik Tern80K 80 mm Kitchen Receipt Printer",                          1025,  576, 10927,  28681,  0.125f, 0.0f},
    {0x1014, "Norvik",  "Tern80K-EU",    "Norvik Tern80K-EU",    "Norvik Tern80K-EU 80 mm Kitchen Receipt Printer",                       1025,  576, 10927,  28681,  0.125f, 0.0f},
    {0x1014, "Norvik",  "Tern80K-US",    "Norvik Tern80K-US",    "Norvik Tern80K-US 80 mm Kitchen Receipt Printer",                       1025,  576, 10927,  28681,  0.125f, 0.0f},
    {0x1014, "Norvik",  "Tern80K-CN",    "Norvik Tern80K-CN",    "Norvik Tern80K-CN 80 mm Kitchen Receipt Printer",                       1025,  576, 10927,  28681,  0.125f, 0.0f},
    // 80 mm battery mobile receipt printer
    {0x1021, "Norvik",  "Wren80",        "Norvik Wren80",        "Norvik Wren80 80 mm Mobile Receipt Printer",                               1,  576,  8401,  28680,  0.125f, 0.0f},
    {0x1021, "Norvik",  "Wren80-EU",     "Norvik Wren80-EU",     "Norvik Wren80-EU 80 mm Mobile Receipt Printer",                            1,  576,  8401,  28680,  0.125f, 0.0f},
    {0x1021, "Norvik",  "Wren80-US",     "Norvik Wren80-US",     "Norvik Wren80-US 80 mm Mobile Receipt Printer",                            1,  576,  8401,  28680,  0.125f, 0.0f},
    {0x1021, "Norvik",  "Wren80-JP",     "Norvik Wren80-JP",     "Norvik Wren80-JP 80 mm Mobile Receipt Printer",                            1,  576,  8401,  28680,  0.125f, 0.0f},
    {0x1021, "Norvik",  "Wren80-CASE",   "Norvik Wren80-CASE",   "Norvik Wren80-CASE 80 mm Mobile Receipt Printer",                          1,  576,  8401,  28680,  0.125f, 0.0f},
    // 80 mm mobile receipt printer with Wi-Fi
    {0x1022, "Norvik",  "Wren80N",       "Norvik Wren80N",       "Norvik Wren80N 80 mm Mobile Wi-Fi Receipt Printer",                      257,  576, 10927,  28681,  0.125f, 0.0f},
    {0x1022, "Norvik",  "Wren80N-EU",    "Norvik Wren80N-EU",    "Norvik Wren80N-EU 80 mm Mobile Wi-Fi Receipt Printer",                   257,  576, 10927,  28681,  0.125f, 0.0f},
    {0x1022, "Norvik",  "Wren80N-US",    "Norvik Wren80N-US",    "Norvik Wren80N-US 80 mm Mobile Wi-Fi Receipt Printer",                   257,  576, 10927,  28681,  0.125f, 0.0f},
    {0x1022, "Norvik",  "Wren80N-DUO",   "Norvik Wren80N-DUO",   "Norvik Wren80N-DUO 80 mm Mobile Wi-Fi Receipt Printer",                  257,  576, 10927,  28681,  0.125f, 0.0f},
    // 58 mm dual-mode printer: ESC/POS receipts and gap labels
    {0x1101, "Norvik",  "Dipper58",      "Norvik Dipper58",      "Norvik Dipper58 58 mm Receipt and Label Printer",                          3,  384, 10927,  41217,  0.125f, 0.0f},
    {0x1101, "Norvik",  "Dipper58-EU",   "Norvik Dipper58-EU",   "Norvik Dipper58-EU 58 mm Receipt and Label Printer",                       3,  384, 10927,  41217,  0.125f, 0.0f},
    {0x1101, "Norvik",  "Dipper58-US",   "Norvik Dipper58-US",   "Norvik Dipper58-US 58 mm Receipt and Label Printer",                       3,  384, 10927,  41217,  0.125f, 0.0f},
    {0x1101, "Norvik",  "Dipper58-JP",   "Norvik Dipper58-JP",   "Norvik Dipper58-JP 58 mm Receipt and Label Printer",                       3,  384, 10927,  41217,  0.125f, 0.0f},
    {0x1101, "Norvik",  "Dipper58-KIT",  "Norvik Dipper58-KIT",  "Norvik Dipper58-KIT 58 mm Receipt and Label Printer",                      3,  384, 10927,  41217,  0.125f, 0.0f},
    // 2-inch desktop direct thermal label printer
    {0x1102, "Norvik",  "Plover20",      "Norvik Plover20",      "Norvik Plover20 2-inch Desktop Label Printer",                             2,  432,  8401,  41217,  0.125f, 0.0f},
    {0x1102, "Norvik",  "Plover20-W",    "Norvik Plover20-W",    "Norvik Plover20-W 2-inch Desktop Label Printer",                           2,  432,  8401,  41217,  0.125f, 0.0f},
    {0x1102, "Norvik",  "Plover20-EU",   "Norvik Plover20-EU",   "Norvik Plover20-EU 2-inch Desktop Label Printer",                          2,  432,  8401,  41217,  0.125f, 0.0f},
    {0x1102, "Norvik",  "Plover20-US",   "Norvik Plover20-US",   "Norvik Plover20-US 2-inch Desktop Label Printer",                          2,  432,  8401,  41217,  0.125f, 0.0f},
    {0x1102, "Norvik",  "Plover20-JP",   "Norvik Plover20-JP",   "Norvik Plover20-JP 2-inch Desktop Label Printer",                          2,  432,  8401,  41217,  0.125f, 0.0f},
    // 56 mm desktop price-tag label printer
    {0x1103, "Norvik",  "Plover22",      "Norvik Plover22",      "Norvik Plover22 56 mm Desktop Label Printer",                              8,  448,  8401,  41217,  0.125f, 0.0f},
    {0x1103, "Norvik",  "Plover22-EU",   "Norvik Plover22-EU",   "Norvik Plover22-EU 56 mm Desktop Label Printer",                           8,  448,  8401,  41217,  0.125f, 0.0f},
    {0x1103, "Norvik",  "Plover22-US",   "Norvik Plover22-US",   "Norvik Plover22-US 56 mm Desktop Label Printer",                           8,  448,  8401,  41217,  0.125f, 0.0f},
    {0x1103, "Norvik",  "Plover22-CN",   "Norvik Plover22-CN",   "Norvik Plover22-CN 56 mm Desktop Label Printer",                           8,  448,  8401,  41217,  0.125f, 0.0f},
    // 4-inch desktop shipping label printer
    {0x1104, "Norvik",  "Plover40",      "Norvik Plover40",      "Norvik Plover40 4-inch Desktop Label Printer",                             2,  848,  8401,  41217,  0.125f, 0.0f},
    {0x1104, "Norvik",  "Plover40-EU",   "Norvik Plover40-EU",   "Norvik Plover40-EU 4-inch Desktop Label Printer",                          2,  848,  8401,  41217,  0.125f, 0.0f},
    {0x1104, "Norvik",  "Plover40-US",   "Norvik Plover40-US",   "Norvik Plover40-US 4-inch Desktop Label Printer",                          2,  848,  8401,  41217,  0.125f, 0.0f},
    {0x1104, "Norvik",  "Plover40-SHIP", "Norvik Plover40-SHIP", "Norvik Plover40-SHIP 4-inch Desktop Label Printer",                        2,  848,  8401,  41217,  0.125f, 0.0f},
    // 4-inch desktop thermal transfer label printer
    {0x1105, "Norvik",  "Plover40T",     "Norvik Plover40T",     "Norvik Plover40T 4-inch Thermal Transfer Label Printer",                  56,  864, 10927,  41217,  0.125f, 0.0f},
    {0x1105, "Norvik",  "Plover40T-EU",  "Norvik Plover40T-EU",  "Norvik Plover40T-EU 4-inch Thermal Transfer Label Printer",               56,  864, 10927,  41217,  0.125f, 0.0f},
    {0x1105, "Norvik",  "Plover40T-US",  "Norvik Plover40T-US",  "Norvik Plover40T-US 4-inch Thermal Transfer Label Printer",               56,  864, 10927,  41217,  0.125f, 0.0f},
    // 4.25-inch metal-frame industrial label printer
    {0x1131, "Norvik",  "Plover43",      "Norvik Plover43",      "Norvik Plover43 4.25-inch Industrial Label Printer",                      64,  864, 10927,  41217,  0.125f, 0.0f},
    {0x1131, "Norvik",  "Plover43-EU",   "Norvik Plover43-EU",   "Norvik Plover43-EU 4.25-inch Industrial Label Printer",                   64,  864, 10927,  41217,  0.125f, 0.0f},
    {0x1131, "Norvik",  "Plover43-US",   "Norvik Plover43-US",   "Norvik Plover43-US 4.25-inch Industrial Label Printer",                   64,  864, 10927,  41217,  0.125f, 0.0f},
    {0x1131, "Norvik",  "Plover43-IND",  "Norvik Plover43-IND",  "Norvik Plover43-IND 4.25-inch Industrial Label Printer",                  64,  864, 10927,  41217,  0.125f, 0.0f},
    // 80 mm dual-mode printer: ESC/POS receipts and gap labels
    {0x1151, "Norvik",  "Dipper80",      "Norvik Dipper80",      "Norvik Dipper80 80 mm Receipt and Label Printer",                          3,  576, 10927,  41217,  0.125f, 0.0f},
    {0x1151, "Norvik",  "Dipper80-EU",   "Norvik Dipper80-EU",   "Norvik Dipper80-EU 80 mm Receipt and Label Printer",                       3,  576, 10927,  41217,  0.125f, 0.0f},
    {0x1151, "Norvik",  "Dipper80-US",   "Norvik Dipper80-US",   "Norvik Dipper80-US 80 mm Receipt and Label Printer",                       3,  576, 10927,  41217,  0.125f, 0.0f},
    {0x1151, "Norvik",  "Dipper80-JP",   "Norvik Dipper80-JP",   "Norvik Dipper80-JP 80 mm Receipt and Label Printer",                       3,  576, 10927,  41217,  0.125f, 0.0f},
    // 2-inch battery mobile label printer
    {0x1191, "Norvik",  "Pipit20",       "Norvik Pipit20",       "Norvik Pipit20 2-inch Mobile Label Printer",                              66,  384,  8401,  28680,  0.125f, 0.0f},
    {0x1191, "Norvik",  "Pipit20-EU",    "Norvik Pipit20-EU",    "Norvik Pipit20-EU 2-inch Mobile Label Printer",                           66,  384,  8401,  28680,  0.125f, 0.0f},
    {0x1191, "Norvik",  "Pipit20-US",    "Norvik Pipit20-US",    "Norvik Pipit20-US 2-inch Mobile Label Printer",                           66,  384,  8401,  28680,  0.125f, 0.0f},
    {0x1191, "Norvik",  "Pipit20-JP",    "Norvik Pipit20-JP",    "Norvik Pipit20-JP 2-inch Mobile Label Printer",                           66,  384,  8401,  28680,  0.125f, 0.0f},
    // 4-inch battery mobile label printer
    {0x1192, "Norvik",  "Pipit40",       "Norvik Pipit40",       "Norvik Pipit40 4-inch Mobile Label Printer",                              66,  848,  8401,  28680,  0.125f, 0.0f},
    {0x1192, "Norvik",  "Pipit40-EU",    "Norvik Pipit40-EU",    "Norvik Pipit40-EU 4-inch Mobile Label Printer",                           66,  848,  8401,  28680,  0.125f, 0.0f},
    {0x1192, "Norvik",  "Pipit40-US",    "Norvik Pipit40-US",    "Norvik Pipit40-US 4-inch Mobile Label Printer",                           66,  848,  8401,  28680,  0.125f, 0.0f},
    // 80 mm panel-mount kiosk printer with full cutter
    {0x1541, "Norvik",  "Heron80",       "Norvik Heron80",       "Norvik Heron80 80 mm Kiosk Printer",                                    4353,  576, 10927, 663809,  0.125f, 0.0f},
    {0x1541, "Norvik",  "Heron80-EU",    "Norvik Heron80-EU",    "Norvik Heron80-EU 80 mm Kiosk Printer",                                 4353,  576, 10927, 663809,  0.125f, 0.0f},
    {0x1541, "Norvik",  "Heron80-US",    "Norvik Heron80-US",    "Norvik Heron80-US 80 mm Kiosk Printer",                                 4353,  576, 10927, 663809,  0.125f, 0.0f},
    {0x1541, "Norvik",  "Heron80-P",     "Norvik Heron80-P",     "Norvik Heron80-P 80 mm Kiosk Printer",                                  4353,  576, 10927, 663809,  0.125f, 0.0f},
    {0x1541, "Norvik",  "Heron80-OEM",   "Norvik Heron80-OEM",   "Norvik Heron80-OEM 80 mm Kiosk Printer",                                4353,  576, 10927, 663809,  0.125f, 0.0f},
    // 80 mm kiosk printer with presenter and retractor
    {0x1562, "Norvik",  "Heron80R",      "Norvik Heron80R",      "Norvik Heron80R 80 mm Presenter Kiosk Printer",                         4609,  576, 10927, 663809,  0.125f, 0.0f},
    {0x1562, "Norvik",  "Heron80R-EU",   "Norvik Heron80R-EU",   "Norvik Heron80R-EU 80 mm Presenter Kiosk Printer",                      4609,  576, 10927, 663809,  0.125f, 0.0f},
    {0x1562, "Norvik",  "Heron80R-US",   "Norvik Heron80R-US",   "Norvik Heron80R-US 80 mm Presenter Kiosk Printer",                      4609,  576, 10927, 663809,  0.125f, 0.0f},
    {0x1562, "Norvik",  "Heron80R-OEM",  "Norvik Heron80R-OEM",  "Norvik Heron80R-OEM 80 mm Presenter Kiosk Printer",                     4609,  576, 10927, 663809,  0.125f, 0.0f},
    // 58 mm panel-mount kiosk printer
    {0x1563, "Norvik",  "Heron58",       "Norvik Heron58",       "Norvik Heron58 58 mm Kiosk Printer",                                    4353,  384, 10927, 663809,  0.125f, 0.0f},
    {0x1563, "Norvik",  "Heron58-EU",    "Norvik Heron58-EU",    "Norvik Heron58-EU 58 mm Kiosk Printer",                                 4353,  384, 10927, 663809,  0.125f, 0.0f},
    {0x1563, "Norvik",  "Heron58-OEM",   "Norvik Heron58-OEM",   "Norvik Heron58-OEM 58 mm Kiosk Printer",                                4353,  384, 10927, 663809,  0.125f, 0.0f},
    // 210 mm (A4-wide) kiosk document printer
    {0x1721, "Norvik",  "Heron210",      "Norvik Heron210",      "Norvik Heron210 210 mm Kiosk Printer",                                  4609, 1680, 10927, 663809,  0.125f, 0.0f},
    {0x1721, "Norvik",  "Heron210-EU",   "Norvik Heron210-EU",   "Norvik Heron210-EU 210 mm Kiosk Printer",                               4609, 1680, 10927, 663809,  0.125f, 0.0f},
    {0x1721, "Norvik",  "Heron210-US",   "Norvik Heron210-US",   "Norvik Heron210-US 210 mm Kiosk Printer",                               4609, 1680, 10927, 663809,  0.125f, 0.0f},
    {0x1721, "Norvik",  "Heron210-OEM",  "Norvik Heron210-OEM",  "Norvik Heron210-OEM 210 mm Kiosk Printer",                              4609, 1680, 10927, 663809,  0.125f, 0.0f},
    // 210 mm kiosk document printer with presenter and retractor
    {0x1725, "Norvik",  "Heron210R",     "Norvik Heron210R",     "Norvik Heron210R 210 mm Presenter Kiosk Printer",                       4609, 1680, 10927, 663809,  0.125f, 0.0f},
    {0x1725, "Norvik",  "Heron210R-EU",  "Norvik Heron210R-EU",  "Norvik Heron210R-EU 210 mm Presenter Kiosk Printer",                    4609, 1680, 10927, 663809,  0.125f, 0.0f},
    {0x1725, "Norvik",  "Heron210R-OEM", "Norvik Heron210R-OEM", "Norvik Heron210R-OEM 210 mm Presenter Kiosk Printer",                   4609, 1680, 10927, 663809,  0.125f, 0.0f},
    // 210 mm slim kiosk document printer
    {0x1726, "Norvik",  "Heron210S",     "Norvik Heron210S",     "Norvik Heron210S 210 mm Slim Kiosk Printer",                            4353, 1680, 10927, 663809,  0.125f, 0.0f},
    {0x1726, "Norvik",  "Heron210S-EU",  "Norvik Heron210S-EU",  "Norvik Heron210S-EU 210 mm Slim Kiosk Printer",                         4353, 1680, 10927, 663809,  0.125f, 0.0f},
    {0x1726, "Norvik",  "Heron210S-OEM", "Norvik Heron210S-OEM", "Norvik Heron210S-OEM 210 mm Slim Kiosk Printer",                        4353, 1680, 10927, 663809,  0.125f, 0.0f},
    // 58 mm compact kiosk module with fine-step paper feed
    {0x1955, "Norvik",  "Finch58",       "Norvik Finch58",       "Norvik Finch58 58 mm Compact Kiosk Printer",                            1025,  384,  8401, 663809, 0.0625f, 0.0f},
    {0x1955, "Norvik",  "Finch58-EU",    "Norvik Finch58-EU",    "Norvik Finch58-EU 58 mm Compact Kiosk Printer",                         1025,  384,  8401, 663809, 0.0625f, 0.0f},
    {0x1955, "Norvik",  "Finch58-US",    "Norvik Finch58-US",    "Norvik Finch58-US 58 mm Compact Kiosk Printer",                         1025,  384,  8401, 663809, 0.0625f, 0.0f},
    {0x1955, "Norvik",  "Finch58-OEM",   "Norvik Finch58-OEM",   "Norvik Finch58-OEM 58 mm Compact Kiosk Printer",                        1025,  384,  8401, 663809, 0.0625f, 0.0f},
    // 80 mm compact kiosk module with fine-step paper feed
    {0x1956, "Norvik",  "Finch80",       "Norvik Finch80",       "Norvik Finch80 80 mm Compact Kiosk Printer",                            1025,  576,  8401, 663809, 0.0625f, 0.0f},
    {0x1956, "Norvik",  "Finch80-EU",    "Norvik Finch80-EU",    "Norvik Finch80-EU 80 mm Compact Kiosk Printer",                         1025,  576,  8401, 663809, 0.0625f, 0.0f},
    {0x1956, "Norvik",  "Finch80-US",    "Norvik Finch80-US",    "Norvik Finch80-US 80 mm Compact Kiosk Printer",                         1025,  576,  8401, 663809, 0.0625f, 0.0f},
    {0x1956, "Norvik",  "Finch80-OEM",   "Norvik Finch80-OEM",   "Norvik Finch80-OEM 80 mm Compact Kiosk Printer",                        1025,  576,  8401, 663809, 0.0625f, 0.0f},
    // 60 mm compact kiosk module for ticket stock
    {0x1957, "Norvik",  "Finch60",       "Norvik Finch60",       "Norvik Finch60 60 mm Compact Kiosk Printer",                            1025,  432,  8401, 663809, 0.0625f, 0.0f},
    {0x1957, "Norvik",  "Finch60-EU",    "Norvik Finch60-EU",    "Norvik Finch60-EU 60 mm Compact Kiosk Printer",                         1025,  432,  8401, 663809, 0.0625f, 0.0f},
    {0x1957, "Norvik",  "Finch60-OEM",   "Norvik Finch60-OEM",   "Norvik Finch60-OEM 60 mm Compact Kiosk Printer",                        1025,  432,  8401, 663809, 0.0625f, 0.0f},
    // 110 mm industrial direct thermal label printer
    {0x3102, "Norvik",  "Crane110",      "Norvik Crane110",      "Norvik Crane110 110 mm Industrial Label Printer",                         56,  864, 10927,  41217,  0.125f, 0.0f},
    {0x3102, "Norvik",  "Crane110-EU",   "Norvik Crane110-EU",   "Norvik Crane110-EU 110 mm Industrial Label Printer",                      56,  864, 10927,  41217,  0.125f, 0.0f},
    {0x3102, "Norvik",  "Crane110-US",   "Norvik Crane110-US",   "Norvik Crane110-US 110 mm Industrial Label Printer",                      56,  864, 10927,  41217,  0.125f, 0.0f},
    {0x3102, "Norvik",  "Crane110-IND",  "Norvik Crane110-IND",  "Norvik Crane110-IND 110 mm Industrial Label Printer",                     56,  864, 10927,  41217,  0.125f, 0.0f},
    // 110 mm industrial thermal transfer label printer
    {0x3103, "Norvik",  "Crane110T",     "Norvik Crane110T",     "Norvik Crane110T 110 mm Industrial Thermal Transfer Label Printer",       64,  864, 10927,  41217,  0.125f, 0.0f},
    {0x3103, "Norvik",  "Crane110T-EU",  "Norvik Crane110T-EU",  "Norvik Crane110T-EU 110 mm Industrial Thermal Transfer Label Printer",    64,  864, 10927,  41217,  0.125f, 0.0f},
    {0x3103, "Norvik",  "Crane110T-US",  "Norvik Crane110T-US",  "Norvik Crane110T-US 110 mm Industrial Thermal Transfer Label Printer",    64,  864, 10927,  41217,  0.125f, 0.0f},
    {0x3103, "Norvik",  "Crane110T-IND", "Norvik Crane110T-IND", "Norvik Crane110T-IND 110 mm Industrial Thermal Transfer Label Printer",   64,  864, 10927,  41217,  0.125f, 0.0f},
    // 210 mm (A4-wide) wide-format label printer
    {0x3104, "Norvik",  "Crane210",      "Norvik Crane210",      "Norvik Crane210 210 mm Wide-Format Label Printer",                         8, 1680, 10927,  41217,  0.125f, 0.0f},
    {0x3104, "Norvik",  "Crane210-EU",   "Norvik Crane210-EU",   "Norvik Crane210-EU 210 mm Wide-Format Label Printer",                      8, 1680, 10927,  41217,  0.125f, 0.0f},
    {0x3104, "Norvik",  "Crane210-US",   "Norvik Crane210-US",   "Norvik Crane210-US 210 mm Wide-Format Label Printer",                      8, 1680, 10927,  41217,  0.125f, 0.0f},
    // 297 mm (A3-wide) wide-format label printer
    {0x3220, "Norvik",  "Crane297",      "Norvik Crane297",      "Norvik Crane297 297 mm Wide-Format Label Printer",                        64, 2376, 10927,  41217,  0.125f, 0.0f},
    {0x3220, "Norvik",  "Crane297-EU",   "Norvik Crane297-EU",   "Norvik Crane297-EU 297 mm Wide-Format Label Printer",                     64, 2376, 10927,  41217,  0.125f, 0.0f},
    {0x3220, "Norvik",  "Crane297-US",   "Norvik Crane297-US",   "Norvik Crane297-US 297 mm Wide-Format Label Printer",                     64, 2376, 10927,  41217,  0.125f, 0.0f},
    // 297 mm wide-format thermal transfer label printer
    {0x3221, "Norvik",  "Crane297T",     "Norvik Crane297T",     "Norvik Crane297T 297 mm Wide-Format Thermal Transfer Label Printer",      66, 2376, 10927,  41217,  0.125f, 0.0f},
    {0x3221, "Norvik",  "Crane297T-EU",  "Norvik Crane297T-EU",  "Norvik Crane297T-EU 297 mm Wide-Format Thermal Transfer Label Printer",   66, 2376, 10927,  41217,  0.125f, 0.0f},
    {0x3221, "Norvik",  "Crane297T-US",  "Norvik Crane297T-US",  "Norvik Crane297T-US 297 mm Wide-Format Thermal Transfer Label Printer",   66, 2376, 10927,  41217,  0.125f, 0.0f},
    // 58 mm rugged mobile receipt printer, also prints gap labels
    {0x9601, "Norvik",  "Skua58",        "Norvik Skua58",        "Norvik Skua58 58 mm Rugged Mobile Receipt Printer",                        3,  384, 10927,  28680,  0.125f, 0.0f},
    {0x9601, "Norvik",  "Skua58-EU",     "Norvik Skua58-EU",     "Norvik Skua58-EU 58 mm Rugged Mobile Receipt Printer",                     3,  384, 10927,  28680,  0.125f, 0.0f},
    {0x9601, "Norvik",  "Skua58-US",     "Norvik Skua58-US",     "Norvik Skua58-US 58 mm Rugged Mobile Receipt Printer",                     3,  384, 10927,  28680,  0.125f, 0.0f},
    {0x9601, "Norvik",  "Skua58-JP",     "Norvik Skua58-JP",     "Norvik Skua58-JP 58 mm Rugged Mobile Receipt Printer",                     3,  384, 10927,  28680,  0.125f, 0.0f},
    {0x9601, "Norvik",  "Skua58-HOL",    "Norvik Skua58-HOL",    "Norvik Skua58-HOL 58 mm Rugged Mobile Receipt Printer",                    3,  384, 10927,  28680,  0.125f, 0.0f},
    // 80 mm rugged mobile receipt printer, also prints gap labels
    {0x9602, "Norvik",  "Skua80",        "Norvik Skua80",        "Norvik Skua80 80 mm Rugged Mobile Receipt Printer",                        3,  576, 10927,  28680,  0.125f, 0.0f},
    {0x9602, "Norvik",  "Skua80-EU",     "Norvik Skua80-EU",     "Norvik Skua80-EU 80 mm Rugged Mobile Receipt Printer",                     3,  576, 10927,  28680,  0.125f, 0.0f},
    {0x9602, "Norvik",  "Skua80-US",     "Norvik Skua80-US",     "Norvik Skua80-US 80 mm Rugged Mobile Receipt Printer",                     3,  576, 10927,  28680,  0.125f, 0.0f},
    {0x9602, "Norvik",  "Skua80-JP",     "Norvik Skua80-JP",     "Norvik Skua80-JP 80 mm Rugged Mobile Receipt Printer",                     3,  576, 10927,  28680,  0.125f, 0.0f},
    {0x9602, "Norvik",  "Skua80-HOL",    "Norvik Skua80-HOL",    "Norvik Skua80-HOL 80 mm Rugged Mobile Receipt Printer",                    3,  576, 10927,  28680,  0.125f, 0.0f},
    // 4-inch rugged mobile label printer
    {0x9603, "Norvik",  "Skua104",       "Norvik Skua104",       "Norvik Skua104 4-inch Rugged Mobile Label Printer",                       66,  848, 10927,  28680,  0.125f, 0.0f},
    {0x9603, "Norvik",  "Skua104-EU",    "Norvik Skua104-EU",    "Norvik Skua104-EU 4-inch Rugged Mobile Label Printer",                    66,  848, 10927,  28680,  0.125f, 0.0f},
    {0x9603, "Norvik",  "Skua104-US",    "Norvik Skua104-US",    "Norvik Skua104-US 4-inch Rugged Mobile Label Printer",                    66,  848, 10927,  28680,  0.125f, 0.0f},
    // Hardware of unknown make, driven as a generic 58 mm ESC/POS receipt printer
    {    -1, "Unknown", "unknown",       "Unknown unknown",      "Unknown Generic 58 mm Receipt Printer",                                    1,  384,  8401,  28679,  0.125f, 0.0f},
};
