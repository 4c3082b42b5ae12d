// pt::_podlist, pt::_objlist and pt::tobjlist.
#include <cstring>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/objlist.h"
#include "runtime/podlist.h"
#include "runtime/tobjlist.h"

namespace {

// Records each distinct capacity while 20 ints are added, which pins the growth steps from 4 to
// 24.
TEST(Podlist, GrowsByHalfAndZeroFills) {
    pt::_podlist l(sizeof(int));
    std::vector<int> capacities;
    for (int i = 0; i < 20; ++i) {
        *static_cast<int*>(l.add()) = i;
        if (capacities.empty() || capacities.back() != l.get_capacity()) capacities.push_back(l.get_capacity());
    }
    EXPECT_EQ(capacities, (std::vector<int>{4, 6, 9, 15, 24}));

    *static_cast<int*>(l.ins(0)) = -1;
    // After ins(0) the list holds -1, 0, 1, ..., 19; positions 5 and 6 hold 4 and 5, so the 21
    // items become 19.
    l.del(5, 2);  // drops 4 and 5
    EXPECT_EQ(l.get_count(), 19);
    EXPECT_EQ(*static_cast<int*>(l.get(0)), -1);
    EXPECT_EQ(*static_cast<int*>(l.get(4)), 3);
    EXPECT_EQ(*static_cast<int*>(l.get(5)), 6);
    EXPECT_THROW(l.get(19), std::out_of_range);
    EXPECT_THROW(l.get(-1), std::out_of_range);

    // Growing through set_count zero-fills the new slots; set_count(0) frees the storage, leaving
    // capacity 0 and a null data().
    l.set_count(30);
    EXPECT_GE(l.get_capacity(), 30);
    EXPECT_EQ(*static_cast<int*>(l.get(29)), 0);
    l.set_count(0);
    EXPECT_EQ(l.get_capacity(), 0);
    EXPECT_EQ(l.data(), nullptr);
}

TEST(Podlist, MisuseIsFatal) {
    // Threadsafe death tests run the statement in a newly started copy of the test binary; the
    // exit status, 0x25 or 0x24, matches the code printed in the message.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT({ pt::_podlist l(0); }, ::testing::ExitedWithCode(0x25),
                "Fatal \\[c0025\\]: Invalid item size for podlist");
    EXPECT_EXIT({ pt::_podlist l(256); }, ::testing::ExitedWithCode(0x25), "Fatal \\[c0025\\]");
    EXPECT_EXIT(
        {
            pt::_podlist l(1);
            l.set_count(5);
            l.set_capacity(4);
        },
        ::testing::ExitedWithCode(0x24), "Fatal \\[c0024\\]: List capacity can't be smaller than count");
}

// Counts its own destructions through a shared int, so a test can see which list operations delete
// items.
struct item {
    explicit item(int v, int* deletes) : value(v), deletes(deletes) {}
    ~item() { ++*deletes; }
    int value;
    int* deletes;
};

TEST(Objlist, TypedListDeletesWhatItDrops) {
    int deletes = 0;
    {
        pt::tobjlist<item> l;
        for (int i = 0; i < 5; ++i) l.add(new item(i, &deletes));
        l.del(0);
        EXPECT_EQ(deletes, 1);
        l.put(0, new item(10, &deletes));  // replaces item 1
        EXPECT_EQ(deletes, 2);
        item* last = l.pop();
        EXPECT_EQ(last->value, 4);
        EXPECT_EQ(deletes, 2) << "pop hands the item back";
        delete last;
        // Before this, del(0) deleted item 0, put deleted item 1, and pop deleted nothing while
        // the caller deleted item 4, for 3 in all. Dropping items 2 and 3 makes 5, and the list's
        // end deletes 10 and 11, for 7.
        l.set_count(1);  // drops items 2 and 3
        EXPECT_EQ(deletes, 5);
        EXPECT_EQ(l[0]->value, 10);
        EXPECT_EQ(l.indexof(l[0]), 0);
        l.add(new item(11, &deletes));
    }
    EXPECT_EQ(deletes, 7);

    int kept = 0;
    item stack_item(1, &kept);
    {
        // A list built with false owns nothing, so clear and the list's end both leave stack_item
        // alive.
        pt::tobjlist<item> borrowed(false);
        borrowed.add(&stack_item);
        borrowed.clear();
    }
    EXPECT_EQ(kept, 0);
}

struct sorted_ints : pt::_objlist {
    sorted_ints() : pt::_objlist(false) {}
    int compare(const void* key, const void* item) const override {
        // Orders by the pointed-to ints; search relies on the items having been added in ascending
        // order.
        return *static_cast<const int*>(key) - *static_cast<const int*>(item);
    }
};

TEST(Objlist, SearchUsesCompareAndDefaultsAreFatal) {
    static int values[] = {2, 4, 6, 8};
    sorted_ints l;
    for (int& v : values) l.add(&v);
    int index = -1;
    int key = 6;
    EXPECT_TRUE(l.search(&key, index));
    EXPECT_EQ(index, 2);
    // A missing key reports the index where it would be inserted: 5 goes before 6 at index 2, and
    // 9 goes after the last item at index 4.
    key = 5;
    EXPECT_FALSE(l.search(&key, index));
    EXPECT_EQ(index, 2);
    key = 9;
    EXPECT_FALSE(l.search(&key, index));
    EXPECT_EQ(index, 4);

    // The base _objlist defines neither dofree nor compare, so an owning base list that deletes an
    // item, or a search on a base list, ends the process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            pt::_objlist owning(true);
            owning.add(&values[0]);
            owning.del(0);
        },
        ::testing::ExitedWithCode(0x26), "Fatal \\[c0026\\]: ptrlist::dofree\\(\\) not defined");
    EXPECT_EXIT(
        {
            pt::_objlist plain(false);
            plain.add(&values[0]);
            int i;
            plain.search(&key, i);
        },
        ::testing::ExitedWithCode(0x26), "Fatal \\[c0026\\]: ptrlist::compare\\(\\) not defined");
}

}  // namespace
