/*
 * Gives PromptPod its memberwise copy and move assignment.
 */
#include "PromptPod.h"

PromptPod& PromptPod::operator=(const PromptPod& other) = default;
PromptPod& PromptPod::operator=(PromptPod&& other) noexcept = default;
