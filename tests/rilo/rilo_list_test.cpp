// Intrusive lists: every operation keeps the links consistent in both directions, bad input
// is refused without touching either list, and the loop survives the removal of the owner
// it just returned.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "base/rilo.h"

namespace {

// Each test links small heap items that embed their own list node, changes the list through the
// Rilo calls and compares the values front to back with the expected order. The fixture owns its
// items apart from the list, so unlinking one does not free it. The walk that collects the values
// also verifies back links, membership, the last pointer and the count. The loop-removal test
// stands outside the fixture and uses raw new and delete, because there the loop body itself has
// to free what it was handed.
struct Item {
    int value;
    RiloListNode node;
};

class ListTest : public ::testing::Test {
  protected:
    // Zeroed fields are the empty list; no init call is made before the first add.
    RiloList list{};
    // Held by pointer so that growth of the vector moves only the pointers. The list keeps the
    // addresses of the nodes inside the items, which must not move.
    std::vector<std::unique_ptr<Item>> items;

    // Gives an item whose node is initialised but linked nowhere. The node's owner is the item,
    // and that is the pointer the removal, neighbour and loop calls hand back.
    Item *Make(int value) {
        items.push_back(std::make_unique<Item>());
        Item *item = items.back().get();
        item->value = value;
        EXPECT_EQ(0, Rilo_list_NodeInit(&item->node, item));
        return item;
    }

    Item *Tail(int value) {
        Item *item = Make(value);
        EXPECT_EQ(0, Rilo_List_NodeAddTail(&list, &item->node));
        return item;
    }

    // The values front to back, after checking count, back links and membership.
    std::vector<int> Values() const { return ValuesOf(list); }

    // Follows the next pointers and compares each prev with the node just visited. After the loop
    // prev is the final node, or null for an empty list, and so must equal last. It is static so
    // that a test can check a second list as well.
    static std::vector<int> ValuesOf(const RiloList &l) {
        std::vector<int> forward;
        const RiloListNode *prev = nullptr;
        for (const RiloListNode *n = l.first; n != nullptr; n = n->next) {
            EXPECT_EQ(prev, n->prev);
            EXPECT_EQ(&l, n->list);
            forward.push_back(static_cast<Item *>(n->owner)->value);
            prev = n;
        }
        EXPECT_EQ(prev, l.last);
        EXPECT_EQ(forward.size(), l.count);
        return forward;
    }
};

TEST_F(ListTest, AddAndInsertKeepOrderInBothDirections) {
    Item *b = Tail(2);
    Tail(4);
    Item *a = Make(1);
    ASSERT_EQ(0, Rilo_List_NodeAddHead(&list, &a->node));
    Item *c = Make(3);
    // 3 goes between 2 and 4, so the links of both neighbours have to change.
    ASSERT_EQ(0, Rilo_List_NodeInsertNext(&list, &b->node, &c->node));
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), Values());

    Item *zero = Make(0);
    ASSERT_EQ(0, Rilo_List_NodeInsertPre(&list, &a->node, &zero->node));  // before the first
    Item *five = Make(5);
    ASSERT_EQ(0, Rilo_List_NodeInsertNext(&list, list.last, &five->node));  // after the last
    // 25 marks a place between 2 and 3: order comes from the insert call, not from the values.
    Item *half = Make(25);
    ASSERT_EQ(0, Rilo_List_NodeInsertPre(&list, &c->node, &half->node));
    EXPECT_EQ((std::vector<int>{0, 1, 2, 25, 3, 4, 5}), Values());
}

TEST_F(ListTest, RemovalFromEveryPosition) {
    Item *a = Tail(1);
    Item *b = Tail(2);
    Item *c = Tail(3);
    Tail(4);
    ASSERT_EQ(0, Rilo_list_NodeRmv(&list, &b->node));  // middle
    EXPECT_EQ((std::vector<int>{1, 3, 4}), Values());
    EXPECT_EQ(nullptr, b->node.list);
    EXPECT_EQ(b, b->node.owner);                        // the owner stays for a later re-add
    ASSERT_EQ(0, Rilo_list_NodeRmv(&list, list.last));  // tail
    EXPECT_EQ((std::vector<int>{1, 3}), Values());
    EXPECT_EQ(a, Rilo_list_NodeRmvHead(&list));  // head
    EXPECT_EQ((std::vector<int>{3}), Values());
    // This node is both first and last, so removing it must clear both end pointers.
    EXPECT_EQ(c, Rilo_list_NodeRmvHead(&list));
    EXPECT_EQ(nullptr, Rilo_list_NodeRmvHead(&list));
    EXPECT_EQ(nullptr, list.first);
    EXPECT_EQ(nullptr, list.last);
    EXPECT_EQ(0u, list.count);
    ASSERT_EQ(0, Rilo_List_NodeAddTail(&list, &b->node));  // a removed node can go back in
    EXPECT_EQ((std::vector<int>{2}), Values());
}

// The lookups return the neighbour's owner, not its node, and null beyond either end.
TEST_F(ListTest, NeighboursAndEnds) {
    Item *a = Tail(1);
    Item *b = Tail(2);
    Item *c = Tail(3);
    EXPECT_EQ(nullptr, Rilo_list_GetPrv(&list, &a->node));
    EXPECT_EQ(a, Rilo_list_GetPrv(&list, &b->node));
    EXPECT_EQ(c, Rilo_list_GetNext(&list, &b->node));
    EXPECT_EQ(nullptr, Rilo_list_GetNext(&list, &c->node));
}

TEST_F(ListTest, BadInputIsRefusedAndChangesNothing) {
    Item *a = Tail(1);
    Tail(2);
    RiloList other{};
    Item *stranger = Make(9);
    ASSERT_EQ(0, Rilo_List_NodeAddTail(&other, &stranger->node));
    Item *loose = Make(7);

    EXPECT_NE(0, Rilo_List_NodeAddTail(&list, &a->node));         // already linked
    EXPECT_NE(0, Rilo_List_NodeAddHead(&list, &stranger->node));  // linked elsewhere
    EXPECT_NE(0, Rilo_list_NodeRmv(&list, &stranger->node));      // not in this list
    EXPECT_NE(0, Rilo_list_NodeRmv(&list, &loose->node));         // in no list
    // The new node is free, but the reference node belongs to the other list, so the insert must
    // still fail.
    EXPECT_NE(0, Rilo_List_NodeInsertPre(&list, &stranger->node, &loose->node));
    // The same unlinked node is both reference and new node; a node in no list cannot mark a
    // position.
    EXPECT_NE(0, Rilo_List_NodeInsertNext(&list, &loose->node, &loose->node));
    EXPECT_EQ(nullptr, Rilo_list_GetNext(&list, &stranger->node));
    EXPECT_NE(0, Rilo_list_NodeInit(nullptr, a));
    EXPECT_NE(0, Rilo_List_NodeAddTail(nullptr, &loose->node));
    EXPECT_NE(0, Rilo_List_NodeAddTail(&list, nullptr));
    EXPECT_NE(0, Rilo_List_NodeAddHead(nullptr, nullptr));
    EXPECT_NE(0, Rilo_List_NodeInsertPre(&list, nullptr, &loose->node));
    EXPECT_NE(0, Rilo_List_NodeInsertNext(&list, &a->node, nullptr));
    EXPECT_NE(0, Rilo_list_NodeRmv(nullptr, &a->node));
    EXPECT_NE(0, Rilo_list_NodeRmv(&list, nullptr));
    EXPECT_EQ(nullptr, Rilo_list_NodeRmvHead(nullptr));
    EXPECT_EQ(nullptr, Rilo_list_GetPrv(nullptr, &a->node));
    EXPECT_EQ(nullptr, Rilo_list_GetNext(&list, nullptr));
    RiloListIter iter{};
    EXPECT_EQ(nullptr, Rilo_ListLoopHead(nullptr, &iter));
    EXPECT_EQ(nullptr, Rilo_ListLoopHead(&list, nullptr));
    EXPECT_EQ(nullptr, Rilo_ListLoopNext(nullptr, &iter));

    // A refused call that had linked something halfway would show here as a wrong value, link,
    // count or list pointer, in either list.
    EXPECT_EQ((std::vector<int>{1, 2}), Values());
    EXPECT_EQ((std::vector<int>{9}), ValuesOf(other));
    EXPECT_EQ(nullptr, loose->node.list);
}

TEST_F(ListTest, LoopVisitsAllInOrderAndRestartsAtTheHead) {
    for (int v = 1; v <= 4; ++v) {
        Tail(v);
    }
    RiloListIter iter{};
    std::vector<int> seen;
    for (Item *i = static_cast<Item *>(Rilo_ListLoopHead(&list, &iter)); i != nullptr;
         i = static_cast<Item *>(Rilo_ListLoopNext(&list, &iter))) {
        seen.push_back(i->value);
    }
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), seen);
    EXPECT_EQ(nullptr, Rilo_ListLoopNext(&list, &iter));  // stays at the end

    // A half-walked iterator does not matter to the next head.
    Rilo_ListLoopHead(&list, &iter);
    Rilo_ListLoopNext(&list, &iter);
    Item *first = static_cast<Item *>(Rilo_ListLoopHead(&list, &iter));
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(1, first->value);

    // The iterator was last used on a full list; starting on an empty one must not return anything
    // left in it.
    RiloList empty{};
    EXPECT_EQ(nullptr, Rilo_ListLoopHead(&empty, &iter));
}

// The body unlinks and frees what it was handed; ASan reports any later touch of it.
TEST(ListLoopRemoval, FreeingTheReturnedOwnerIsSafe) {
    struct Case {
        const char *name;
        // A plain function pointer is enough because the lambdas below capture nothing.
        bool (*removes)(int value);
        std::vector<int> left;
    };
    const Case cases[] = {
        {"every owner", [](int) { return true; }, {}},
        {"even owners", [](int v) { return v % 2 == 0; }, {1, 3, 5}},
        {"the head only", [](int v) { return v == 1; }, {2, 3, 4, 5, 6}},
        {"the tail only", [](int v) { return v == 6; }, {1, 2, 3, 4, 5}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RiloList list{};
        for (int v = 1; v <= 6; ++v) {
            // The node can only be initialised once the item exists, since its owner is the item's
            // address.
            Item *item = new Item{v, {}};
            Rilo_list_NodeInit(&item->node, item);
            Rilo_List_NodeAddTail(&list, &item->node);
        }
        RiloListIter iter{};
        std::vector<int> visited;
        for (Item *i = static_cast<Item *>(Rilo_ListLoopHead(&list, &iter)); i != nullptr;
             i = static_cast<Item *>(Rilo_ListLoopNext(&list, &iter))) {
            visited.push_back(i->value);
            if (c.removes(i->value)) {
                // Unlinking must come before the delete. The loop step then runs with this item
                // already gone, so the iterator has to know its next node without reading the
                // freed one.
                ASSERT_EQ(0, Rilo_list_NodeRmv(&list, &i->node));
                delete i;
            }
        }
        // All six are visited whatever was removed: no removal may make the loop skip or repeat an
        // owner.
        EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5, 6}), visited);
        std::vector<int> left;
        // Draining from the head checks the survivors' order and frees them in one pass; with the
        // even owners removed it yields 1, 3, 5.
        while (Item *i = static_cast<Item *>(Rilo_list_NodeRmvHead(&list))) {
            left.push_back(i->value);
            delete i;
        }
        EXPECT_EQ(c.left, left);
    }
}

}  // namespace
