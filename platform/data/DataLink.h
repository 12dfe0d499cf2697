// Data sources and data links: how controls, grids and detail datasets follow a dataset.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/data/DataSetTypes.h"

namespace plat::data {

class TDataSet;
class TDataLink;
class TField;

// Connects a dataset to its links and passes the dataset's events on.
class TDataSource {
public:
  using TNotify = std::function<void(TDataSource&)>;
  using TDataChangeEvent = std::function<void(TDataSource&, TField*)>;

  TDataSource() = default;
  ~TDataSource();  // detaches from the dataset and from every link
  TDataSource(const TDataSource&) = delete;
  TDataSource& operator=(const TDataSource&) = delete;

  TDataSet* DataSet() const { return dataSet_; }
  // Attaches to Value (nullptr: none). Throws EDatabaseError "Circular datalinks are not
  // allowed" when Value's masters lead back through this source.
  void SetDataSet(TDataSet* Value);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool Value);
  bool AutoEdit = true;
  // The dataset's state as the links see it (dsInactive when disabled or unattached).
  TDataSetState State() const { return state_; }
  // Whether DataSet's chain of master sources leads back to this source.
  bool IsLinkedTo(TDataSet* DataSet) const;
  // Edit on the dataset when AutoEdit and browsing.
  void Edit();

  TDataChangeEvent OnDataChange;  // field changed (field) or record/dataset changed (nullptr)
  TNotify OnStateChange;
  TNotify OnUpdateData;

  const std::vector<TDataLink*>& Links() const { return links_; }
  // Called by the dataset.
  void DataEvent(TDataEvent Event, TField* Field, int Count);
  // Called by TDataLink.
  void AddLink(TDataLink* Link);
  void RemoveLink(TDataLink* Link);

private:
  void NotifyState();

  TDataSet* dataSet_ = nullptr;
  bool enabled_ = true;
  TDataSetState state_ = TDataSetState::dsInactive;
  std::vector<TDataLink*> links_;
};

// A view of a data source's dataset: a window of BufferCount records (a grid's rows) and
// notifications of what changed. Subclasses override the notifications.
class TDataLink {
public:
  TDataLink() = default;
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return dataSource_; }
  virtual void SetDataSource(TDataSource* Value);
  TDataSet* DataSet() const;
  // Attached to an enabled source whose dataset is open.
  bool Active() const { return active_; }
  // Rows of the window; the dataset keeps at least as many record buffers.
  int BufferCount() const { return bufferCount_; }
  void SetBufferCount(int Value);
  // The active record's row in the window, and switching rows while reading them (a grid
  // painting its rows sets each row, then the old one back).
  int ActiveRecord() const;
  void SetActiveRecord(int Value);
  // Rows of the window that hold records.
  int RecordCount() const;
  bool Editing() const { return editing_; }
  // Puts the dataset in edit mode through the source (AutoEdit); false when it cannot edit.
  bool Edit();
  bool ReadOnly = false;
  // Writes the control's pending value: runs UpdateData unless already updating.
  void UpdateRecord();

  // Called by the data source.
  void DataEvent(TDataEvent Event, TField* Field, int Count);
  void UpdateState();

protected:
  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int) { DataSetChanged(); }
  virtual void EditingChanged() {}
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField*) {}
  virtual void UpdateData() {}
  virtual void FocusControl(TField*) {}

private:
  void UpdateRange();
  void SetActive(bool Value);
  void SetEditing(bool Value);

  TDataSource* dataSource_ = nullptr;
  bool active_ = false;
  bool editing_ = false;
  bool updating_ = false;
  int bufferCount_ = 1;
  int firstRecord_ = 0;
};

// The link of a detail dataset to its master: the master's fields named by FieldNames
// and a call whenever the master record changes.
class TMasterDataLink : public TDataLink {
public:
  using TNotify = std::function<void()>;

  // Detail: the dataset that follows the master (checked against circular links).
  explicit TMasterDataLink(TDataSet* Detail) : detail_(Detail) {}
  void SetDataSource(TDataSource* Value) override;
  const std::string& FieldNames() const { return fieldNames_; }
  void SetFieldNames(const std::string& Value);
  // The master's fields of FieldNames while active (empty otherwise).
  const std::vector<TField*>& Fields() const { return fields_; }
  TNotify OnMasterChange;
  TNotify OnMasterDisable;

protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void LayoutChanged() override { ActiveChanged(); }
  void RecordChanged(TField* Field) override;

private:
  TDataSet* detail_;
  std::string fieldNames_;
  std::vector<TField*> fields_;
};

}  // namespace plat::data
