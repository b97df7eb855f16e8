#include "lib/platform/emulated/storage_state.h"

#include <boost/json/value.hpp>
#include <limits>

#include "lib/platform/emulated/json_fields.h"
#include "lib/platform/emulated/state_store.h"

namespace corvqxia::platform::emulated {
namespace {

constexpr std::string_view kFile = kStorageStateFile;

// A size, offset or length in bytes: a whole number that fits a signed 64-bit one, as WMI and the
// disk-extent record report it.
Result<std::int64_t> ByteCount(const boost::json::object& object, std::string_view key) {
  ASSIGN_OR_RETURN(std::uint64_t number,
                   NumberField(object, key, kFile, 0, std::numeric_limits<std::int64_t>::max()));
  return static_cast<std::int64_t>(number);
}

Result<EmulatedDisk> DiskFromJson(const boost::json::object& object) {
  Result<std::uint32_t> number = Number32Field(object, "number", kFile);
  Result<std::string> serial = TextField(object, "serial_number", kFile);
  Result<std::string> model = TextField(object, "model", kFile);
  Result<std::int64_t> size = ByteCount(object, "size");
  for (const Error& error : {number.error(), serial.error(), model.error(), size.error()}) {
    RETURN_IF_ERROR(error);
  }
  return EmulatedDisk{*number, *serial, *model, static_cast<std::uint64_t>(*size)};
}

Result<DiskExtent> ExtentFromJson(const boost::json::object& object) {
  Result<std::uint32_t> disk = Number32Field(object, "disk_number", kFile);
  Result<std::int64_t> offset = ByteCount(object, "starting_offset");
  Result<std::int64_t> length = ByteCount(object, "extent_length");
  for (const Error& error : {disk.error(), offset.error(), length.error()}) RETURN_IF_ERROR(error);
  return DiskExtent{*disk, *offset, *length};
}

Result<EmulatedVolume> VolumeFromJson(const boost::json::object& object) {
  EmulatedVolume volume;
  ASSIGN_OR_RETURN(std::string name, TextField(object, "name", kFile));
  volume.name = std::move(name);
  ASSIGN_OR_RETURN(std::string host_folder, TextField(object, "host_folder", kFile));
  volume.host_folder = std::move(host_folder);
  ASSIGN_OR_RETURN(std::uint32_t status, Number32Field(object, "protection_status", kFile));
  volume.protection_status = status;

  ASSIGN_OR_RETURN(std::vector<std::string> mount_points,
                   TextsField(object, "mount_points", kFile));
  volume.mount_points = std::move(mount_points);
  ASSIGN_OR_RETURN(std::vector<boost::json::object> extents,
                   ObjectsField(object, "disk_extents", kFile));
  for (const boost::json::object& entry : extents) {
    ASSIGN_OR_RETURN(DiskExtent extent, ExtentFromJson(entry));
    volume.disk_extents.push_back(extent);
  }
  return volume;
}

Result<StorageState> FromDocument(const boost::json::value& document) {
  ASSIGN_OR_RETURN(boost::json::object object, DocumentObject(document, kFile));
  StorageState state;
  ASSIGN_OR_RETURN(bool encryption, BoolField(object, "volume_encryption", kFile, true));
  state.volume_encryption = encryption;

  ASSIGN_OR_RETURN(std::vector<boost::json::object> disks, ObjectsField(object, "disks", kFile));
  for (const boost::json::object& entry : disks) {
    ASSIGN_OR_RETURN(EmulatedDisk disk, DiskFromJson(entry));
    state.disks.push_back(std::move(disk));
  }
  ASSIGN_OR_RETURN(std::vector<boost::json::object> volumes,
                   ObjectsField(object, "volumes", kFile));
  for (const boost::json::object& entry : volumes) {
    ASSIGN_OR_RETURN(EmulatedVolume volume, VolumeFromJson(entry));
    state.volumes.push_back(std::move(volume));
  }
  return state;
}

boost::json::value ToDocument(const StorageState& state) {
  boost::json::array disks;
  for (const EmulatedDisk& disk : state.disks) {
    disks.push_back(boost::json::object{{"number", disk.number},
                                        {"serial_number", disk.serial_number},
                                        {"model", disk.model},
                                        {"size", disk.size}});
  }
  boost::json::array volumes;
  for (const EmulatedVolume& volume : state.volumes) {
    boost::json::array mount_points(volume.mount_points.begin(), volume.mount_points.end());
    boost::json::array extents;
    for (const DiskExtent& extent : volume.disk_extents) {
      extents.push_back(boost::json::object{{"disk_number", extent.disk_number},
                                            {"starting_offset", extent.starting_offset},
                                            {"extent_length", extent.extent_length}});
    }
    volumes.push_back(boost::json::object{{"name", volume.name},
                                          {"mount_points", std::move(mount_points)},
                                          {"host_folder", volume.host_folder},
                                          {"disk_extents", std::move(extents)},
                                          {"protection_status", volume.protection_status}});
  }
  return boost::json::object{{"volume_encryption", state.volume_encryption},
                             {"disks", std::move(disks)},
                             {"volumes", std::move(volumes)}};
}

}  // namespace

Result<StorageState> ReadStorageState() {
  ASSIGN_OR_RETURN(boost::json::value document, ReadState(kStorageStateFile));
  return FromDocument(document);
}

Error UpdateStorageState(const std::function<Error(StorageState&)>& change) {
  return UpdateState(kStorageStateFile, [&](boost::json::value& document) {
    ASSIGN_OR_RETURN(StorageState state, FromDocument(document));
    RETURN_IF_ERROR(change(state));
    document = ToDocument(state);
    return Error();
  });
}

std::string DriveLetter(const EmulatedVolume& volume) {
  if (volume.mount_points.empty()) return {};
  const std::string& root = volume.mount_points.front();
  const bool is_drive_root =
      root.size() == 3 && root[1] == ':' && root[2] == '\\' &&
      ((root[0] >= 'A' && root[0] <= 'Z') || (root[0] >= 'a' && root[0] <= 'z'));
  return is_drive_root ? root.substr(0, 2) : std::string();
}

}  // namespace corvqxia::platform::emulated
