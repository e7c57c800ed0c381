// The operations of shadekit.h as the library implements them, without the
// checks that public_operations.cpp adds around each one. Each has the
// public operation's name and, through decltype, its exact signature.
#pragma once

#include "shadekit.h"

namespace shadekit::operations {

bool LibraryRunning();

decltype(::ChangeWindowMode) ChangeWindowMode;
decltype(::InitializeLibrary) InitializeLibrary;
decltype(::ShutdownLibrary) ShutdownLibrary;
decltype(::GetShaderVersion) GetShaderVersion;
decltype(::ProcessMessages) ProcessMessages;
decltype(::IsKeyDown) IsKeyDown;
decltype(::GetKeyPressCount) GetKeyPressCount;
decltype(::GetMousePosition) GetMousePosition;
decltype(::IsMouseButtonDown) IsMouseButtonDown;
decltype(::GetMouseButtonPressCount) GetMouseButtonPressCount;
decltype(::GetMouseWheelNotches) GetMouseWheelNotches;
decltype(::GetElapsedSeconds) GetElapsedSeconds;
decltype(::WaitForKey) WaitForKey;
decltype(::GetPackedColor) GetPackedColor;
decltype(::DrawTextString) DrawTextString;
decltype(::DrawTextStringUtf8) DrawTextStringUtf8;
decltype(::SaveScreenShot) SaveScreenShot;
decltype(::SelectDrawTarget) SelectDrawTarget;
decltype(::ClearDrawTarget) ClearDrawTarget;
decltype(::PresentBackBuffer) PresentBackBuffer;
decltype(::LoadVertexShader) LoadVertexShader;
decltype(::LoadPixelShader) LoadPixelShader;
decltype(::ReleaseShader) ReleaseShader;
decltype(::UseUserShadersForModels) UseUserShadersForModels;
decltype(::SelectVertexShader) SelectVertexShader;
decltype(::SelectPixelShader) SelectPixelShader;
decltype(::SetVertexShaderConstants) SetVertexShaderConstants;
decltype(::SetPixelShaderConstants) SetPixelShaderConstants;
decltype(::LoadModel) LoadModel;
decltype(::GetModelInfo) GetModelInfo;
decltype(::ReleaseModel) ReleaseModel;
decltype(::SetModelPosition) SetModelPosition;
decltype(::SetModelRotation) SetModelRotation;
decltype(::SetModelScale) SetModelScale;
decltype(::GetModelBounds) GetModelBounds;
decltype(::DrawModel) DrawModel;
decltype(::SetCameraPositionAndTarget) SetCameraPositionAndTarget;
decltype(::GetCameraPosition) GetCameraPosition;
decltype(::GetCameraTarget) GetCameraTarget;
decltype(::SetCameraPerspective) SetCameraPerspective;
decltype(::EnableDefaultLight) EnableDefaultLight;
decltype(::CreateDirectionalLight) CreateDirectionalLight;
decltype(::CreatePointLight) CreatePointLight;
decltype(::DeleteLight) DeleteLight;
decltype(::EnableLight) EnableLight;
decltype(::SetLightAmbientColor) SetLightAmbientColor;
decltype(::SetLightDiffuseColor) SetLightDiffuseColor;
decltype(::SetLightSpecularColor) SetLightSpecularColor;
decltype(::SetLightPosition) SetLightPosition;
decltype(::SetLightDirection) SetLightDirection;

}  // namespace shadekit::operations
