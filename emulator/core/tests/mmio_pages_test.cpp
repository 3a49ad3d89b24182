// The peripheral page table: which device answers an address, holes, overlays attached first
// shadowing a model, devices spanning pages, and devices refused outside the region.
#include "core/mmio_pages.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "core/tests/block_device.h"

namespace quorvel::sim {
namespace {

using test::Block;

TEST(MmioPages, FindsTheDeviceCoveringAnAddress) {
  MmioPages pages;
  Block gpio(0x40004000, 0x1000);
  Block wide(0x40020000, 0x3000);  // spans three pages
  pages.attach(gpio);
  pages.attach(wide);
  EXPECT_EQ(pages.device_at(0x40004000), &gpio);
  EXPECT_EQ(pages.device_at(0x40004FFC), &gpio);
  EXPECT_EQ(pages.device_at(0x40005000), nullptr);
  EXPECT_EQ(pages.device_at(0x40003FFC), nullptr);
  EXPECT_EQ(pages.device_at(0x40020000), &wide);
  EXPECT_EQ(pages.device_at(0x40021800), &wide);
  EXPECT_EQ(pages.device_at(0x40022FFF), &wide);
  EXPECT_EQ(pages.device_at(0x40023000), nullptr);
}

TEST(MmioPages, AddressesOutsideTheRegionHaveNoDevice) {
  MmioPages pages;
  Block first(0x40000000, 0x1000);
  Block last(0x400FF000, 0x1000);
  pages.attach(first);
  pages.attach(last);
  EXPECT_EQ(pages.device_at(0x3FFFFFFC), nullptr);
  EXPECT_EQ(pages.device_at(0x40100000), nullptr);
  EXPECT_EQ(pages.device_at(0x400FFFFC), &last);
}

TEST(MmioPages, TheFirstDeviceAttachedAnswersWhereTwoOverlap) {
  MmioPages pages;
  Block overlay(0x4000C018, 0x4);  // one register of a model
  Block model(0x4000C000, 0x1000);
  pages.attach(overlay);
  pages.attach(model);
  EXPECT_EQ(pages.device_at(0x4000C018), &overlay);
  EXPECT_EQ(pages.device_at(0x4000C01C), &model);
  EXPECT_EQ(pages.device_at(0x4000C000), &model);
}

// Every device answering some address of a range, in address order, an overlay splitting the
// model it shadows; false as soon as an address of the range has none.
TEST(MmioPages, ListsTheDevicesAnsweringARange) {
  MmioPages pages;
  Block overlay(0x4000C018, 0x4);
  Block model(0x4000C000, 0x1000);
  Block wide(0x40020000, 0x3000);
  pages.attach(overlay);
  pages.attach(model);
  pages.attach(wide);
  struct Case {
    std::uint32_t address, length;
    bool answered;
    std::vector<MmioDevice*> devices;
  };
  for (const Case& c : {
           Case{0x4000C000, 0x400, true, {&model, &overlay, &model}},
           Case{0x4000C400, 0x400, true, {&model}},
           Case{0x4000C01C, 0x4, true, {&model}},
           Case{0x40020C00, 0x800, true, {&wide, &wide}},  // across a 4 KiB page
           Case{0x4000CC00, 0x800, false, {&model}},       // runs past the model
           Case{0x40008000, 0x400, false, {}},
       }) {
    std::vector<MmioDevice*> devices;
    EXPECT_EQ(pages.answering(c.address, c.length, devices), c.answered) << std::hex << c.address;
    EXPECT_EQ(devices, c.devices) << std::hex << c.address;
  }
}

TEST(MmioPages, RefusesDevicesOutsideTheRegion) {
  MmioPages pages;
  Block below(0x3FFFF000, 0x1000);
  Block past(0x400FF000, 0x2000);
  Block empty(0x40000000, 0);
  EXPECT_THROW(pages.attach(below), std::invalid_argument);
  EXPECT_THROW(pages.attach(past), std::invalid_argument);
  EXPECT_THROW(pages.attach(empty), std::invalid_argument);
}

}  // namespace
}  // namespace quorvel::sim
