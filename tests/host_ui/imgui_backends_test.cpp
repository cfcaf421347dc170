// Dear ImGui's backends as both programs link them: the Vulkan backend takes its
// entry points from volk's instance, the SDL backend starts on a window, and the
// font atlas builds (stb_truetype). Nothing is drawn here.
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_impl_sdl.h>

#include <cstdlib>

#include "gpu/vulkan_context.h"
#include "host_ui/imgui/imgui_vulkan.h"

namespace mvale {
namespace {

TEST(ImguiBackends, TheVulkanBackendLoadsFromTheProgramsInstanceOnly) {
  // Before Vulkan is up there is nothing to load from.
  EXPECT_FALSE(load_imgui_vulkan_functions(VK_NULL_HANDLE));
  // A window's instance: the backend's window helpers load the surface functions too.
  init_vulkan({.instance_extensions = {"VK_KHR_surface"}});
  EXPECT_FALSE(load_imgui_vulkan_functions(VK_NULL_HANDLE));
  EXPECT_TRUE(load_imgui_vulkan_functions(vulkan_context().instance));
  shutdown_vulkan();
}

TEST(ImguiBackends, TheSdlBackendStartsAndTheFontAtlasBuilds) {
  ::setenv("SDL_VIDEODRIVER", "dummy", 1);
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
  SDL_Window* window = SDL_CreateWindow("backends", 0, 0, 320, 240, SDL_WINDOW_HIDDEN);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  EXPECT_TRUE(ImGui_ImplSDL2_InitForVulkan(window));
  EXPECT_STREQ(io.BackendPlatformName, "imgui_impl_sdl");
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  ASSERT_NE(pixels, nullptr);
  EXPECT_GT(width, 0);
  EXPECT_GT(height, 0);
  ImGui_ImplSDL2_NewFrame();
  EXPECT_EQ(io.DisplaySize.x, 320.0f);
  EXPECT_EQ(io.DisplaySize.y, 240.0f);
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext();
  SDL_DestroyWindow(window);
  SDL_Quit();
}

}  // namespace
}  // namespace mvale
