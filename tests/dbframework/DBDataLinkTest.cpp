// Data sources and data links: what a control hears when the dataset opens, scrolls, edits,
// changes a field, posts and closes, and how DisableControls holds those notices back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DBDataSource.h"
#include "MemoryDataSet.h"

namespace dbframework::testing {
namespace {

class TRecordingLink : public TDataLink {
 public:
  // Each notice is appended in arrival order, so a test can compare the whole sequence with one
  // expected list.
  std::vector<std::string> Heard;

 protected:
  // Active() is read after the change, so opening records "active" and closing records "inactive".
  void ActiveChanged() override { Heard.push_back(Active() ? "active" : "inactive"); }
  void DataSetChanged() override { Heard.push_back("changed"); }
  // Distance is the signed number of rows moved: Next gives "scrolled 1" and MoveBy(2) gives
  // "scrolled 2".
  void DataSetScrolled(int Distance) override {
    Heard.push_back("scrolled " + std::to_string(Distance));
  }
  // A null Field is recorded as "-", which is the notice for the whole record rather than for one
  // field.
  void RecordChanged(TField* Field) override {
    Heard.push_back("record " + (Field ? Field->FieldName : std::string("-")));
  }
  void EditingChanged() override { Heard.push_back(Editing() ? "editing" : "browsing"); }
  // UpdateData arrives during Post, after the field changes and before the state returns to
  // browsing.
  void UpdateData() override { Heard.push_back("update"); }
};

// The link joins the source before the source has a dataset, and it still hears the dataset open.
TEST(DBDataLinkTest, LinksHearTheDataSet) {
  TMemoryDataSet data(NumberedRows(5));
  TDataSource source;
  TRecordingLink link;
  link.SetDataSource(&source);
  source.SetDataSet(&data);
  int stateChanges = 0;
  std::vector<TField*> dataChanges;
  source.OnStateChange = [&](TDataSource&) { ++stateChanges; };
  source.OnDataChange = [&](TDataSource&, TField* field) { dataChanges.push_back(field); };

  data.Open();
  // Opening gives two notices: the link becomes active, then the whole dataset has changed.
  EXPECT_EQ(link.Heard, (std::vector<std::string>{"active", "changed"}));
  EXPECT_EQ(source.State(), dsBrowse);
  link.Heard.clear();
  data.Next();
  data.MoveBy(2);
  data.Last();
  // The two moves arrive as scroll notices with their distances, while Last arrives as a full
  // change.
  EXPECT_EQ(link.Heard, (std::vector<std::string>{"scrolled 1", "scrolled 2", "changed"}));
  link.Heard.clear();

  data.Edit();
  data.FieldByName("NAME").SetAsString(u"x");
  data.Post();
  // Edit adds "editing" and a whole-record notice, the field change adds "record NAME", and Post
  // adds "update", then "browsing", then "changed".
  EXPECT_EQ(link.Heard, (std::vector<std::string>{"editing", "record -", "record NAME", "update",
                                                  "browsing", "changed"}));
  EXPECT_EQ(dataChanges.size(), 7u);  // every event above but the state changes

  link.Heard.clear();
  // While controls are disabled, the three moves are not delivered; EnableControls replaces all of
  // them with a single "changed".
  data.DisableControls();
  data.First();
  data.Next();
  data.Next();
  EXPECT_TRUE(link.Heard.empty());
  data.EnableControls();
  EXPECT_EQ(link.Heard, (std::vector<std::string>{"changed"}));

  link.Heard.clear();
  // Disabling the source deactivates the link, so the Next in between is never heard, and enabling
  // it again reactivates the link.
  source.SetEnabled(false);
  data.Next();
  source.SetEnabled(true);
  data.Close();
  EXPECT_EQ(link.Heard, (std::vector<std::string>{"inactive", "active", "inactive"}));
  EXPECT_GE(stateChanges, 6);
}

// From the calls made, the expected list reads: no field before opening, "name 1" twice on open,
// "name 2" on Next and on Edit, "typed", "name 2" again on Cancel, and no field after closing.
TEST(DBDataLinkTest, FieldLinkFollowsItsField) {
  TMemoryDataSet data(NumberedRows(3));
  TDataSource source;
  source.SetDataSet(&data);
  TFieldDataLink link;
  std::vector<std::u16string> shown;
  link.OnDataChange = [&] {
    shown.push_back(link.Field() ? link.Field()->DisplayText() : u"(none)");
  };
  link.SetFieldName("NAME");
  link.SetDataSource(&source);
  data.Open();
  data.Next();
  data.Edit();
  data.FieldByName("ID").SetAsInteger(9);  // another field: not shown again
  link.Field()->SetAsString(u"typed");
  data.Cancel();
  data.Close();
  EXPECT_EQ(shown, (std::vector<std::u16string>{u"(none)", u"name 1", u"name 1", u"name 2",
                                                u"name 2", u"typed", u"name 2", u"(none)"}));
  // A control's pending value reaches the field when the dataset posts.
  data.Open();
  // The test sets Modified so the link holds a pending value, and Post then pulls that value into
  // the field through OnUpdateData.
  link.OnUpdateData = [&] { link.Field()->SetAsString(u"from control"); };
  data.Edit();
  link.Modified = true;
  data.Post();
  // Reopening lands on the first row, so the posted value appears in Rows()[0].
  EXPECT_EQ(data.Rows()[0].Name, "from control");
  // After Post, the pending flag is cleared.
  EXPECT_FALSE(link.Modified);
}

// Each side detaches the other when destroyed: the inner link leaves the source's list, and the
// source clears the outer link when it goes.
TEST(DBDataLinkTest, DestroyingEitherSideDetaches) {
  TRecordingLink link;
  {
    TMemoryDataSet data(NumberedRows(1));
    TDataSource source;
    source.SetDataSet(&data);
    link.SetDataSource(&source);
    data.Open();
    {
      TRecordingLink shortLived;
      shortLived.SetDataSource(&source);
    }
    // Only the outer link is still registered after the short-lived one is destroyed.
    EXPECT_EQ(source.DataLinks().size(), 1u);
  }
  EXPECT_EQ(link.DataSource(), nullptr);
  EXPECT_FALSE(link.Active());
}

}  // namespace
}  // namespace dbframework::testing
