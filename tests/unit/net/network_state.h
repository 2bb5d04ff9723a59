// Process-wide state for the tests of the network and submission code: one miner (record 0),
// the workio (1), longpoll (2) and stratum (3) records, each with a fresh queue, one restart
// flag and one hash rate, the options and flags at their start-up values and a zero current
// work. Everything goes back to the start-up state afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/state.h"

class network_state_test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    message_queue* queue(int index) { return records[index].queue; }
    // The next item of record index's queue, or null after waiting limit_ms for one.
    void* pop(int index, int limit_ms = 1000);
    // A fresh malloc'ed copy into an option string (the old one freed).
    static void set_text(char** field, const std::string& value);

    thread_record records[4] = {};
    restart_slot slots[1] = {};
    double rates[1] = {};
};
