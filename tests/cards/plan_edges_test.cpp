// The layouts at the capacities where a rule of the SD, MMC or CF layout changes, and in the
// ranges mended so that each volume is read as the type it is written as.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "card_checks.h"

namespace {

struct Edge {
  const char* formatter;
  uint32_t n;
  // Expected values, "key=value" separated by spaces: fs, spc, fat, res, start, data, clusters,
  // heads, spt, type, total16, total32, endhead, endsec (sector byte), endcylbyte, endcyl (ten
  // bits), clear; or "refused".
  const char* expect;
};

std::ostream& operator<<(std::ostream& os, const Edge& e) {
  return os << e.formatter << " N=" << e.n;
}

std::map<std::string, std::string> Parse(const char* spec) {
  std::map<std::string, std::string> kv;
  std::istringstream in(spec);
  std::string item;
  while (in >> item) {
    const size_t eq = item.find('=');
    kv[item.substr(0, eq)] = eq == std::string::npos ? "" : item.substr(eq + 1);
  }
  return kv;
}

class CardEdge : public testing::TestWithParam<Edge> {};

TEST_P(CardEdge, LayoutIsAsExpected) {
  const Edge& e = GetParam();
  const korvel::PlanResult r = cards::FormatterNamed(e.formatter).plan(e.n, "EDGE");
  const auto expect = Parse(e.expect);
  if (expect.count("refused")) {
    EXPECT_FALSE(r.plan);
    EXPECT_FALSE(r.refusal.empty());
    return;
  }
  ASSERT_TRUE(r.plan) << r.refusal;
  const korvel::FatPlan& p = *r.plan;
  EXPECT_TRUE(cards::SoundPlan(p, e.n));
  const cards::ReaderView v = cards::ReadView(p);
  const uint8_t* boot = nullptr;
  for (const korvel::SectorWrite& w : p.writes)
    if (w.lba == p.partition.start_lba) boot = w.data.data();
  ASSERT_NE(boot, nullptr);
  const uint32_t end_cyl = p.partition.end.cylinder_byte | (p.partition.end.sector_byte & 0xC0u) << 2;
  const std::map<std::string, uint64_t> actual = {
      {"spc", p.sectors_per_cluster},
      {"fat", p.fat_sectors},
      {"res", p.reserved_sectors},
      {"start", p.partition.start_lba},
      {"data", p.data_lba},
      {"clusters", p.cluster_count},
      {"heads", korvel::Get16(boot + 0x1A)},
      {"spt", korvel::Get16(boot + 0x18)},
      {"type", p.partition.type},
      {"total16", korvel::Get16(boot + 0x13)},
      {"total32", korvel::Get32(boot + 0x20)},
      {"endhead", p.partition.end.head},
      {"endsec", p.partition.end.sector_byte},
      {"endcylbyte", p.partition.end.cylinder_byte},
      {"endcyl", end_cyl},
      {"clear", p.clear_sectors},
  };
  for (const auto& [key, value] : expect) {
    if (key == "fs") {
      EXPECT_EQ(p.fs_type, value);
      EXPECT_EQ(v.declared_type, value);
      continue;
    }
    ASSERT_TRUE(actual.count(key)) << "unknown key " << key;
    EXPECT_EQ(actual.at(key), std::stoull(value, nullptr, 0)) << key;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sd, CardEdge,
    testing::Values(
        Edge{"sd", 0, "refused"}, Edge{"sd", 1, "refused"}, Edge{"sd", 63, "refused"},
        Edge{"sd", 79, "refused"},
        // The smallest card with a data cluster.
        Edge{"sd", 80, "fs=FAT12 spc=16 fat=1 start=29 data=64 clusters=1 type=0x01 total16=51 total32=0"},
        Edge{"sd", 15000,
             "fs=FAT12 spc=16 fat=3 start=25 data=64 clusters=933 heads=4 spt=32 total16=14975 total32=0"},
        Edge{"sd", 16383, "fs=FAT12 spc=16"}, Edge{"sd", 16384, "fs=FAT12 spc=32"},
        Edge{"sd", 32767, "type=0x01 total16=32710 total32=0"},
        Edge{"sd", 32768, "type=0x01 total16=0 total32=32711"}, Edge{"sd", 65536, "heads=8 type=0x04"},
        Edge{"sd", 65537, "fs=FAT12 type=0x06"},
        // A FAT12 row with more clusters than FAT12 numbers: 16-bit tables, or where those leave a
        // FAT12 count again, their system area with 12-bit tables.
        Edge{"sd", 130815, "fs=FAT12 fat=12 data=96 clusters=4084"},
        Edge{"sd", 130816, "fs=FAT12 fat=16 start=63 data=128 clusters=4084"},
        Edge{"sd", 130847, "fs=FAT12 fat=16 data=128 clusters=4084"},
        Edge{"sd", 130848, "fs=FAT16 fat=16 data=128 clusters=4085 spc=32 heads=8"},
        Edge{"sd", 131071, "fs=FAT16 fat=16 data=128 clusters=4091"},
        Edge{"sd", 131072, "fs=FAT16 heads=8 spc=32"}, Edge{"sd", 385184, "fs=FAT16 fat=48"},
        Edge{"sd", 3916479, "fs=FAT16 fat=240"},
        Edge{"sd", 1984000, "fs=FAT16 spc=32 fat=243 start=249 data=768 clusters=61976 heads=32 spt=63"},
        Edge{"sd", 2095000, "fat=256 start=223 data=768 endsec=0x3D endcylbyte=0x0F"},
        Edge{"sd", 4194303, "fs=FAT16 fat=256 spc=64"}, Edge{"sd", 4194304, "refused"},
        Edge{"sd", 4196351, "refused"}, Edge{"sd", 4196352, "fs=FAT32 spc=32 start=8192"},
        Edge{"sd", 0xFFFFFFFF, "refused"}));

INSTANTIATE_TEST_SUITE_P(
    Mmc, CardEdge,
    testing::Values(Edge{"mmc", 0, "refused"}, Edge{"mmc", 1, "refused"}, Edge{"mmc", 128, "refused"},
                    Edge{"mmc", 4212, "refused"}, Edge{"mmc", 4213, "fs=FAT16 spc=1 clusters=4085"},
                    Edge{"mmc", 16000, "spc=1 fat=63 res=2 data=192 heads=2 type=0x04"},
                    Edge{"mmc", 64897, "spc=1 fat=256 res=32 data=608"},
                    Edge{"mmc", 65536, "heads=2 type=0x04 spc=2 fat=129 res=30 data=352 endcyl=1023"},
                    Edge{"mmc", 65537, "heads=4 type=0x06 endcyl=512"},
                    Edge{"mmc", 250880,
                         "spc=4 res=22 fat=245 data=576 clusters=62576 heads=8 total32=250848"},
                    // The estimate's table is one sector short; one more leaves the data area where it was.
                    Edge{"mmc", 3939136, "spc=64 fat=241 res=30 data=576 clusters=61540"},
                    Edge{"mmc", 4194304, "heads=128 spc=128 fat=128 res=32 data=352"},
                    Edge{"mmc", 4196351, "fs=FAT16 spc=128"}, Edge{"mmc", 4196352, "fs=FAT32 start=8192"},
                    Edge{"mmc", 0xFFFFFFFF, "refused"}));

INSTANTIATE_TEST_SUITE_P(
    Cf, CardEdge,
    testing::Values(
        Edge{"cf", 0, "refused"}, Edge{"cf", 1, "refused"}, Edge{"cf", 1095, "refused"},
        Edge{"cf", 1106, "refused"},
        // Too small for FAT16 even with one-sector clusters: FAT12, and a FAT12 partition type.
        Edge{"cf", 1107, "fs=FAT12 spc=1 fat=1 data=98 clusters=1 type=0x01 endcyl=0 endhead=15"},
        Edge{"cf", 2015, "fs=FAT12 endcyl=0"}, Edge{"cf", 2016, "endcyl=0"}, Edge{"cf", 3024, "endcyl=1"},
        Edge{"cf", 16000, "fs=FAT16 spc=2 type=0x04"}, Edge{"cf", 17475, "fs=FAT16 spc=2"},
        Edge{"cf", 17476, "fs=FAT16 spc=4 fat=16 clusters=4085"},
        Edge{"cf", 65535, "type=0x04 total16=64464 total32=0"},
        Edge{"cf", 65536, "type=0x06 total16=64465 total32=0"},
        Edge{"cf", 65537, "type=0x06 total16=0 total32=64466"}, Edge{"cf", 133119, "spc=4"},
        Edge{"cf", 133120, "spc=16"}, Edge{"cf", 526335, "spc=16"}, Edge{"cf", 526336, "spc=32"},
        Edge{"cf", 1000944, "fs=FAT16 spc=32 res=1 fat=123 clear=342 data=342 clusters=31237 total32=999873"},
        Edge{"cf", 1034208, "endsec=0x3F endcylbyte=0x00 endhead=15"},
        Edge{"cf", 1035216, "endcyl=512 endhead=31"},
        // Too many clusters for FAT16 with the table's cluster size: the next one up.
        Edge{"cf", 2098415, "fs=FAT16 spc=32"}, Edge{"cf", 2098416, "fs=FAT16 spc=64"},
        Edge{"cf", 2099199, "fs=FAT16 spc=64"}, Edge{"cf", 2099200, "fs=FAT16 spc=64"},
        Edge{"cf", 4195215, "fs=FAT16 spc=64"}, Edge{"cf", 4195216, "fs=FAT16 spc=128"},
        Edge{"cf", 4196351, "fs=FAT16 spc=128"},
        Edge{"cf", 4196352,
             "fs=FAT32 spc=64 res=32 fat=513 clear=1185 clusters=65534 type=0x0B endhead=0x7F endsec=0xB0 "
             "endcylbyte=0x08"},
        Edge{"cf", 15662304,
             "fs=FAT32 fat=1912 clear=3983 data=3919 clusters=244646 endhead=0xFF endsec=0xFF"},
        Edge{"cf", 0xFFFFFFFE, "fs=FAT32 spc=64"}, Edge{"cf", 0xFFFFFFFF, "refused"}));

}  // namespace
