// The port list as JSON, written with nlohmann/json.
#include "ports/port_list_json.h"

#include <nlohmann/json.hpp>

#include "ports/port_identity.h"

namespace {

using Json = nlohmann::ordered_json;  // the fields in the order the schema gives them

// A string, or null when it is empty.
Json textOrNull(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

// Scripts compare these words, so they are part of the document's format, unlike the wording of
// the text list.
const char* stateName(PortState state) {
  switch (state) {
    case PortState::Opens:
      return "can_be_opened";
    case PortState::Refused:
      return "cannot_be_opened";
    case PortState::Present:
      return "present";
  }
  // Reached only by a value outside the enumerators; "present" says nothing about whether the port
  // opens.
  return "present";
}

// Each key is written for every port, with null or an empty array where nothing is known, so a
// script need not test for missing keys.
Json portJson(const ListedPort& port, const PortListing& listing) {
  Json names = Json::array();
  for (const ComName& name : port.comNames) {
    std::string mapping;
    for (const ComMapping& m : listing.mappings) {
      // A name given by device order keeps mapping empty, which becomes null in mapped_to.
      if (name.mapped && m.number == name.number) mapping = m.value;
    }
    names.push_back(
        {{"name", "COM" + std::to_string(name.number)}, {"mapped_to", textOrNull(mapping)}});
  }
  // Stays null for a port that is no USB device.
  Json usb = nullptr;
  if (port.usb) {
    usb = {{"vendor_id", port.vendorId},
           {"product_id", port.productId},
           {"manufacturer", textOrNull(port.manufacturer)},
           {"product", textOrNull(port.product)},
           {"serial_number", textOrNull(port.serial)},
           {"interface", port.interfaceNumber >= 0 ? Json(port.interfaceNumber) : Json(nullptr)}};
  }
  // nlohmann/json reads a braced list as an object when each element is a pair that starts with a
  // string, as here.
  return {{"com_names", names},
          {"path", textOrNull(port.path)},
          {"description", textOrNull(port.description)},
          {"stable_names", port.stableNames},
          {"bus", textOrNull(port.bus)},
          {"driver", textOrNull(port.driver)},
          {"usb", usb},
          {"port_argument", textOrNull(usbPortName(port))},
          {"state", stateName(port.state)},
          {"reason", textOrNull(port.state == PortState::Refused ? port.refusal : "")},
          {"held_by", port.holder != 0 ? Json(port.holder) : Json(nullptr)}};
}

}  // namespace

std::string portListJson(const PortListing& listing) {
  // Made an array at once: a default Json is null, and an empty list would print as null instead
  // of [].
  Json ports = Json::array();
  for (const ListedPort& port : listing.ports) ports.push_back(portJson(port, listing));
  Json mappings = Json::array();
  for (const ComMapping& mapping : listing.mappings) {
    mappings.push_back(
        {{"variable", "QAVEL_COM" + std::to_string(mapping.number)}, {"value", mapping.value}});
  }
  const Json document = {
      {"ports", ports}, {"mappings", mappings}, {"placeholders", listing.placeholders}};
  // Indents by two and leaves UTF-8 unescaped. The default error handler throws on a bad byte, so
  // one odd device string would cost the whole list.
  return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}
