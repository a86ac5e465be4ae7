// The archive of a small class that the end-to-end tests unzip, made with
// Info-ZIP zip: readme.txt ("hello class") and lesson/one.txt ("lesson one").
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "child_process.h"
#include "sandbox.h"

namespace app_test {

// The settings that unzip it from D:\ZIPS into D:\CLASS, Delete First D:\OLD.
inline constexpr const char* kCourseIni =
    "[Lindqor - 1997]\r\nsources=D:\\ZIPS\r\ndests=D:\\CLASS\r\ndeletes=D:\\OLD\r\n";

inline void makeCourseArchive(const tavro_test::Sandbox& sb, const std::string& zipPath) {
  const std::string content = sb.root() + "/content";
  tavro_test::Sandbox::writeFile(content + "/readme.txt", "hello class");
  tavro_test::Sandbox::writeFile(content + "/lesson/one.txt", "lesson one");
  tavro_test::Sandbox::makeDirs(std::filesystem::path(zipPath).parent_path());
  tavro_test::Child::Setup peer;
  peer.cwd = content;
  peer.set = {tavro_test::kPeerLocale};
  const tavro_test::Ended zip = tavro_test::Child({"zip", "-q", "-r", zipPath, "readme.txt", "lesson"}, peer).finish();
  ASSERT_EQ(zip.status, 0) << zip.err;
}

}  // namespace app_test
