#include "Users.h"

std::string Users::Init() { return "root"; }
std::string Users::GetUserPath(const std::string&) { return "0:\\"; }
std::string Users::GetUserPassword(const std::string&) { return {}; }
void Users::Add() {}
void Users::Remove(const std::string&) {}
void Users::ChangePassword(const std::string&) {}
