/*
 * Builds each data-window definition once, on the first call, and returns a reference to that same
 * static object afterwards, so a control can hold the reference instead of a copy. d_netcondition
 * names its drop-down list only by a string, and find_definition is what turns such a string into
 * a definition.
 */
#include "console/dw_definitions.h"

namespace console {

const DataWindowDefinition& d_netcondition() {
  static const DataWindowDefinition d = [] {
    DataWindowDefinition def;
    def.name = "d_netcondition";
    // Every row of the table. wholemonth is computed from the hours: a
    // monthly package of limited hours ("限时包月", 1) holds a number of hours
    // other than 0; a record without hours is billed without a limit or by
    // time ("不限时或按时计费", 0). This pairs the values as the edit rules do,
    // so a record reads back with the choice it was saved with.
    def.retrieve =
        "SELECT ts_netcondition.commno, ts_netcondition.nettype, "
        "CASE WHEN ts_netcondition.monthhour <> 0 THEN 1 ELSE 0 END AS wholemonth, "
        "ts_netcondition.monthhour FROM ts_netcondition";
    def.update_table = "ts_netcondition";
    def.key_columns = {"commno"};
    // wholemonth stays out of this list because the SELECT computes it and the table has no such
    // column; the choice is stored only through monthhour.
    def.updatable_columns = {"nettype", "monthhour"};
    def.detail_height = 456;

    DwColumn commno;
    commno.name = "commno";
    commno.dbname = "ts_netcondition.commno";
    commno.style = EditStyle::Edit;
    commno.properties = {{"tag", "2"}, {"visible", "0"}, {"tabsequence", "40"}};
    commno.x = 1838, commno.y = 116, commno.width = 325, commno.height = 56;

    DwColumn nettype;
    nettype.name = "nettype";
    nettype.dbname = "ts_netcondition.nettype";
    nettype.style = EditStyle::DropDownDW;
    nettype.dddw_name = "dddw_netstatus";
    nettype.dddw_data_column = "nettype";
    nettype.dddw_display_column = "netstatus";
    nettype.properties = {{"tag", "1"}, {"tabsequence", "10"}};
    nettype.x = 347, nettype.y = 28, nettype.width = 1074, nettype.height = 60;

    DwColumn wholemonth;
    wholemonth.name = "wholemonth";
    wholemonth.style = EditStyle::RadioButtons;
    wholemonth.numeric = true;
    // Shown text first, stored value second. The stored values must equal what the CASE yields: 30
    // hours gives 1, the second option, while 0 or null hours give 0, the first.
    wholemonth.code_table = {{"不限时或按时计费", "0"}, {"限时包月", "1"}};
    wholemonth.properties = {{"tag", ""}, {"tabsequence", "30"}};
    wholemonth.x = 347, wholemonth.y = 144, wholemonth.width = 1074, wholemonth.height = 284;

    DwColumn monthhour;
    monthhour.name = "monthhour";
    monthhour.dbname = "ts_netcondition.monthhour";
    monthhour.style = EditStyle::EditMask;
    monthhour.numeric = true;
    // Two positions limit an entry to 99 hours.
    monthhour.mask_digits = 2;
    monthhour.display_format = "##";
    monthhour.properties = {{"tag", ""}, {"tabsequence", "20"}};
    // The field lies inside the option area: x 910 to 1088 and y 320 to 380 fall within
    // wholemonth's 347 to 1421 and 144 to 428. Move them together, along with the monthhour_t
    // label at x 1102.
    monthhour.x = 910, monthhour.y = 320, monthhour.width = 178, monthhour.height = 60;

    // Keep this order equal to the SELECT list, since the columns describe the result by position.
    def.columns = {commno, nettype, wholemonth, monthhour};
    def.texts = {{"nettype_t", "上网方式:", 69, 28, 261, 56},
                 {"wholemonth_t", "计费方式:", 69, 144, 261, 56},
                 {"monthhour_t", "（小时/月）", 1102, 320, 302, 56}};
    return def;
  }();
  return d;
}

const DataWindowDefinition& dddw_netstatus() {
  static const DataWindowDefinition d = [] {
    DataWindowDefinition def;
    def.name = "dddw_netstatus";
    def.retrieve = "SELECT ts_nettype.nettype, ts_nettype.netstatus FROM ts_nettype";
    def.update_table = "ts_nettype";  // named, never saved
    def.key_columns = {"nettype"};
    def.detail_height = 68;
    def.row_background = 235 + 256 * 245 + 65536 * 245;  // RGB(235,245,245)
    // The SELECT has no ORDER BY, so the list's order depends on this column.
    def.sort_column = "nettype";

    DwColumn nettype;
    nettype.name = "nettype";
    nettype.dbname = "ts_nettype.nettype";
    nettype.properties = {{"visible", "0"}};
    DwColumn netstatus;
    netstatus.name = "netstatus";
    netstatus.dbname = "ts_nettype.netstatus";
    netstatus.x = 9, netstatus.y = 4, netstatus.width = 1211, netstatus.height = 60;
    def.columns = {nettype, netstatus};
    return def;
  }();
  return d;
}

// The match is exact and case-sensitive; a new definition needs its own line here to be found by
// name.
const DataWindowDefinition* find_definition(const std::string& name) {
  if (name == "d_netcondition") return &d_netcondition();
  if (name == "dddw_netstatus") return &dddw_netstatus();
  return nullptr;
}

}  // namespace console
