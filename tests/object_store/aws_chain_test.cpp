#include "plugins/object_store/aws_chain.h"

#include <gtest/gtest.h>

namespace karvo_plugin_object_store {
namespace {

}  // namespace
}  // namespace karvo_plugin_object_store
