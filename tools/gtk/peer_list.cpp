// SPDX-License-Identifier: MIT
#include "peer_list.h"

#include <algorithm>
#include <cstring>

namespace {

// A row: what its camera sent, and what the list knows of it.
struct Row {
    RowTexts texts;
    gchar *name_key;        // made once a sort by name needs it
    guint32 arrival;        // orders the rows in the order they came
    guint32 answered_round; // the last round its camera answered in
    gboolean untold;        // changed since views were last told
};

struct RoundTimes {
    gint64 boot_us;
    gint64 wall_us;
};

} // namespace

struct _DiscoveryPeerList {
    GObject parent_instance;
    GArray *rows;            // of Row, by index
    GHashTable *by_address;  // address -> index + 1
    GArray *order;           // of guint, indices into rows: all rows, in the list's order
    GArray *shown;           // of guint: those of order that match, the model's rows
    // What finding searches, kept together for a fast pass over all rows:
    // for each row its address and case-folded name, at find_at.
    GByteArray *find_text;
    GArray *find_at;         // of guint, by row
    gsize find_in_use;       // bytes of find_text that rows point at
    int sort_column;
    GtkSortType sort_order;
    gchar *needle; // the filter, case-folded; "" shows all
    gchar *next_needle;
    GArray *next_shown; // the rows that next_needle shows
    gint stamp;         // of the iterators valid since the last change
    guint32 next_arrival;
    GArray *rounds;         // of RoundTimes: round n at n - 1
    guint judged;           // the last round judged; 0 before the first
    guint not_answering;
    guint gave_way;
    gsize bytes;            // of the rows, by discovery_peer_list_row_cost()
    GArray *may_give_way;   // of guint: rows silent for long, as of the last judging
    // Telling views of changed rows, a slice at a time: a walk round the
    // shown rows that ends once it has gone all the way round untold rows.
    guint tell_source;
    guint tell_at;
    guint told_in_a_row;
};

static void discovery_peer_list_tree_model_init(GtkTreeModelIface *iface);

G_DEFINE_TYPE_WITH_CODE(DiscoveryPeerList, discovery_peer_list, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(GTK_TYPE_TREE_MODEL,
                                              discovery_peer_list_tree_model_init))

namespace {

// How long one telling may hold the main loop, so that a frame (16 ms) keeps
// room for input and drawing.
constexpr gint64 TELL_BUDGET_US = 6000;

DiscoveryPeerList *peer_list(GtkTreeModel *model)
{
    return DISCOVERY_PEER_LIST(model);
}

guint position(GtkTreeIter *iter)
{
    return GPOINTER_TO_UINT(iter->user_data);
}

guint *indices(GArray *array)
{
    return reinterpret_cast<guint *>(array->data);
}

guint *shown_indices(DiscoveryPeerList *self)
{
    return indices(self->shown);
}

Row &row_at(DiscoveryPeerList *self, guint index)
{
    return g_array_index(self->rows, Row, index);
}

// A camera answers while it answered one of the last two rounds judged.
bool answering(DiscoveryPeerList *self, const Row &row)
{
    return self->judged == 0 || row.answered_round + 1 >= self->judged;
}

RowStatus status_of(DiscoveryPeerList *self, const Row &row)
{
    const auto &round = g_array_index(self->rounds, RoundTimes, row.answered_round - 1);
    return RowStatus{answering(self, row), round.wall_us};
}

// An iterator is a position among the shown rows, valid until the rows
// shown change: each change takes a new stamp.
gboolean point_at(DiscoveryPeerList *self, GtkTreeIter *iter, gint at)
{
    if (at < 0 || static_cast<guint>(at) >= self->shown->len) {
        iter->stamp = 0;
        return FALSE;
    }
    iter->stamp = self->stamp;
    iter->user_data = GUINT_TO_POINTER(static_cast<guint>(at));
    return TRUE;
}

gboolean is_valid(DiscoveryPeerList *self, GtkTreeIter *iter)
{
    return iter->stamp == self->stamp && position(iter) < self->shown->len;
}

// Never 0, the stamp of an iterator that points nowhere. The walk that
// tells views of changes starts again: the rows it passed may have moved.
void invalidate_iters(DiscoveryPeerList *self)
{
    self->stamp = self->stamp == G_MAXINT ? 1 : self->stamp + 1;
    self->told_in_a_row = 0;
}

void clear_texts(Row &row)
{
    row_texts_clear(&row.texts);
    g_clear_pointer(&row.name_key, g_free);
}

void clear_row(gpointer row)
{
    clear_texts(*static_cast<Row *>(row));
}

const gchar *find_text_of(DiscoveryPeerList *self, guint index)
{
    return reinterpret_cast<const gchar *>(self->find_text->data) +
           g_array_index(self->find_at, guint, index);
}

// The address and folded name of the row at index, their ends included.
gsize find_text_length(DiscoveryPeerList *self, guint index)
{
    const gchar *text = find_text_of(self, index);
    gsize both = strlen(text) + 1;
    return both + strlen(text + both) + 1;
}

// Old find texts are left behind when a row's texts change: the whole is
// written anew once they would take more than the rows' own.
void compact_find_text(DiscoveryPeerList *self)
{
    GByteArray *compact = g_byte_array_new();
    for (guint index = 0; index < self->rows->len; ++index) {
        const gchar *text = find_text_of(self, index);
        auto length = static_cast<guint>(find_text_length(self, index));
        g_array_index(self->find_at, guint, index) = compact->len;
        g_byte_array_append(compact, reinterpret_cast<const guint8 *>(text), length);
    }
    g_byte_array_unref(self->find_text);
    self->find_text = compact;
}

void set_find_text(DiscoveryPeerList *self, guint index, const RowTexts &row)
{
    guint at = self->find_text->len;
    if (index == self->find_at->len) {
        g_array_append_val(self->find_at, at);
    } else {
        self->find_in_use -= find_text_length(self, index);
        g_array_index(self->find_at, guint, index) = at;
    }
    for (const gchar *text : {row.text[COL_ADDRESS], row.name_folded})
        g_byte_array_append(self->find_text, reinterpret_cast<const guint8 *>(text),
                            static_cast<guint>(strlen(text) + 1));
    self->find_in_use += self->find_text->len - at;
    constexpr guint SMALL = 1 << 20;
    if (self->find_text->len > SMALL && self->find_text->len > 2 * self->find_in_use)
        compact_find_text(self);
}

gboolean matches(DiscoveryPeerList *self, guint index, const gchar *needle)
{
    const gchar *address = find_text_of(self, index);
    return !*needle || strstr(address, needle) || strstr(address + strlen(address) + 1, needle);
}

// The rows that needle shows, in order, into matching. A longer needle
// only narrows: then only the rows shown now need a look.
void find(DiscoveryPeerList *self, const gchar *needle, GArray *matching)
{
    GArray *candidates = strstr(needle, self->needle) ? self->shown : self->order;
    g_array_set_size(matching, 0);
    for (guint i = 0; i < candidates->len; ++i) {
        guint index = indices(candidates)[i];
        if (matches(self, index, needle))
            g_array_append_val(matching, index);
    }
}

// Inserts index into array, which is in the list's order, after the rows
// it does not precede; returns where.
template <typename Order>
guint place(GArray *array, guint index, Order before)
{
    guint *begin = indices(array);
    guint at = static_cast<guint>(std::upper_bound(begin, begin + array->len, index, before) - begin);
    g_array_insert_val(array, at, index);
    return at;
}

// Where index is in array, or G_MAXUINT.
guint find_index(GArray *array, guint index)
{
    guint *begin = indices(array);
    guint *found = std::find(begin, begin + array->len, index);
    return found == begin + array->len ? G_MAXUINT : static_cast<guint>(found - begin);
}

// Whether row a comes before row b in the list's order.
class ListOrder {
public:
    explicit ListOrder(DiscoveryPeerList *self) : self_(self) {}
    bool operator()(guint a, guint b) const
    {
        const Row &first = row_at(self_, a), &second = row_at(self_, b);
        int by_column = compare(first, second);
        if (self_->sort_order == GTK_SORT_DESCENDING)
            by_column = -by_column;
        return by_column != 0 ? by_column < 0 : first.arrival < second.arrival;
    }

private:
    // Answering rows are equal; those not answering follow, the longest
    // silent first.
    int compare_states(const Row &a, const Row &b) const
    {
        bool a_answers = answering(self_, a), b_answers = answering(self_, b);
        if (a_answers != b_answers)
            return a_answers ? -1 : 1;
        if (a_answers)
            return 0;
        return a.answered_round < b.answered_round ? -1 : a.answered_round > b.answered_round;
    }

    int compare(const Row &a, const Row &b) const
    {
        switch (self_->sort_column) {
        case COL_NAME:
            return strcmp(a.name_key, b.name_key);
        case COL_ADDRESS:
            return a.texts.address < b.texts.address ? -1 : a.texts.address > b.texts.address;
        case COL_HTTP:
        case COL_RTSP:
            return strcmp(a.texts.text[self_->sort_column], b.texts.text[self_->sort_column]);
        case COL_STATE:
            return compare_states(a, b);
        default:
            return 0;
        }
    }
    DiscoveryPeerList *self_;
};

void emit_at(DiscoveryPeerList *self, guint at,
             void (*signal)(GtkTreeModel *, GtkTreePath *, GtkTreeIter *))
{
    GtkTreeIter iter;
    point_at(self, &iter, static_cast<gint>(at));
    GtkTreePath *path = gtk_tree_path_new_from_indices(static_cast<gint>(at), -1);
    signal(GTK_TREE_MODEL(self), path, &iter);
    gtk_tree_path_free(path);
}

void emit_deleted(DiscoveryPeerList *self, guint at)
{
    GtkTreePath *path = gtk_tree_path_new_from_indices(static_cast<gint>(at), -1);
    gtk_tree_model_row_deleted(GTK_TREE_MODEL(self), path);
    gtk_tree_path_free(path);
}

// Tells views that the row shown at from is now at to.
void emit_moved(DiscoveryPeerList *self, guint from, guint to)
{
    guint count = self->shown->len;
    auto *new_order = g_new(gint, count);
    for (guint at = 0; at < count; ++at)
        new_order[at] = static_cast<gint>(at);
    if (from < to)
        std::rotate(new_order + from, new_order + from + 1, new_order + to + 1);
    else
        std::rotate(new_order + to, new_order + from, new_order + from + 1);
    GtkTreePath *root = gtk_tree_path_new();
    gtk_tree_model_rows_reordered_with_length(GTK_TREE_MODEL(self), root, nullptr, new_order,
                                              static_cast<gint>(count));
    gtk_tree_path_free(root);
    g_free(new_order);
}

// Takes index out of the list's order and the rows shown, telling views;
// returns where it was shown, or G_MAXUINT.
guint take_out(DiscoveryPeerList *self, guint index)
{
    g_array_remove_index(self->order, find_index(self->order, index));
    guint at = find_index(self->shown, index);
    if (at != G_MAXUINT)
        g_array_remove_index(self->shown, at);
    return at;
}

// Puts index back in the list's order, and among the rows shown if it
// matches; returns where it is shown, or G_MAXUINT.
guint put_in(DiscoveryPeerList *self, guint index)
{
    place(self->order, index, ListOrder(self));
    if (!matches(self, index, self->needle))
        return G_MAXUINT;
    return place(self->shown, index, ListOrder(self));
}

// Places a new row, or one taken out whose sort key or filter match may have
// changed, telling views of what they see change; was_at is where it was
// shown, or G_MAXUINT.
void replace(DiscoveryPeerList *self, guint index, guint was_at)
{
    guint at = put_in(self, index);
    if (was_at == at)
        return;
    invalidate_iters(self);
    if (was_at != G_MAXUINT && at != G_MAXUINT) {
        emit_moved(self, was_at, at);
    } else if (was_at != G_MAXUINT) {
        emit_deleted(self, was_at);
    } else {
        emit_at(self, at, gtk_tree_model_row_inserted);
    }
}

// Walks the shown rows from where the last walk stopped, telling views of
// each changed one, until it has gone round once without one or its time
// is up.
gboolean tell(gpointer data)
{
    auto *self = static_cast<DiscoveryPeerList *>(data);
    gint64 deadline = g_get_monotonic_time() + TELL_BUDGET_US;
    guint count = self->shown->len;
    for (guint walked = 0; self->told_in_a_row < count; ++walked) {
        if (self->tell_at >= count)
            self->tell_at = 0;
        Row &row = row_at(self, shown_indices(self)[self->tell_at]);
        if (row.untold) {
            row.untold = FALSE;
            self->told_in_a_row = 0;
            emit_at(self, self->tell_at, gtk_tree_model_row_changed);
        }
        ++self->tell_at;
        ++self->told_in_a_row;
        if (walked % 256 == 255 && g_get_monotonic_time() >= deadline)
            return G_SOURCE_CONTINUE;
    }
    self->tell_source = 0;
    return G_SOURCE_REMOVE;
}

void mark_untold(DiscoveryPeerList *self, Row &row)
{
    row.untold = TRUE;
    self->told_in_a_row = 0;
    if (!self->tell_source)
        self->tell_source = g_idle_add(tell, self);
}

bool same_texts(const RowTexts &a, const RowTexts &b)
{
    for (int column = 0; column < NUM_PEER_COLS; ++column)
        if (strcmp(a.text[column], b.text[column]) != 0)
            return false;
    for (RowColumn column : {COL_HTTP, COL_RTSP})
        if (strcmp(row_texts_url(&a, column), row_texts_url(&b, column)) != 0)
            return false;
    return true;
}

bool sorts_by_state(DiscoveryPeerList *self)
{
    return self->sort_column == COL_STATE;
}

// A row not answering for long enough, now that a new one needs its place;
// G_MAXUINT if none.
guint row_to_give_way(DiscoveryPeerList *self)
{
    while (self->may_give_way->len > 0) {
        guint index = g_array_index(self->may_give_way, guint, self->may_give_way->len - 1);
        g_array_set_size(self->may_give_way, self->may_give_way->len - 1);
        if (!answering(self, row_at(self, index)))
            return index; // has not answered since it was judged
    }
    return G_MAXUINT;
}

bool sorts_by_name(DiscoveryPeerList *self)
{
    return self->sort_column == COL_NAME;
}

// While the list is sorted by name, every row has its key.
void make_key_if_sorted(DiscoveryPeerList *self, Row &row)
{
    if (sorts_by_name(self) && !row.name_key)
        row.name_key = row_texts_name_key(&row.texts);
}

void add_row(DiscoveryPeerList *self, RowTexts *texts, guint round, guint index)
{
    Row row{*texts, nullptr, self->next_arrival++, round, FALSE};
    *texts = RowTexts{};
    self->bytes += discovery_peer_list_row_cost(&row.texts);
    make_key_if_sorted(self, row);
    if (index == self->rows->len) {
        g_array_append_val(self->rows, row);
    } else {
        clear_texts(row_at(self, index));
        row_at(self, index) = row;
    }
    g_hash_table_insert(self->by_address, GUINT_TO_POINTER(row.texts.address),
                        GUINT_TO_POINTER(index + 1));
    set_find_text(self, index, row.texts);
    g_clear_pointer(&self->next_needle, g_free); // found without it
    // Arrival order puts it last; a sort, after the rows it does not precede.
    replace(self, index, G_MAXUINT);
}

// Makes room at the row that gives way: out of the order, the rows shown
// and the addresses known.
void drop_row(DiscoveryPeerList *self, guint index)
{
    const Row &row = row_at(self, index);
    g_hash_table_remove(self->by_address, GUINT_TO_POINTER(row.texts.address));
    self->bytes -= discovery_peer_list_row_cost(&row.texts);
    --self->not_answering;
    ++self->gave_way;
    guint at = take_out(self, index);
    if (at != G_MAXUINT) {
        invalidate_iters(self);
        emit_deleted(self, at);
    }
}

// Whether the list holds rows in bound with bytes more of them.
bool fits(DiscoveryPeerList *self, ListBound bound, guint rows, gsize bytes)
{
    return rows <= bound.rows && bytes <= bound.bytes && self->bytes <= bound.bytes - bytes;
}

// Whether the list stays in bound once a row that costs cost takes the
// place of one that costs freed.
bool fits_in_place(DiscoveryPeerList *self, ListBound bound, gsize freed, gsize cost)
{
    return cost <= freed || fits(self, bound, self->rows->len, cost - freed);
}

// A row that gives way to one that costs cost, or G_MAXUINT: one not
// answering for long enough, without which the list has room for it.
guint make_way(DiscoveryPeerList *self, ListBound bound, gsize cost)
{
    guint index = row_to_give_way(self);
    if (index == G_MAXUINT)
        return index;
    gsize freed = discovery_peer_list_row_cost(&row_at(self, index).texts);
    if (!fits_in_place(self, bound, freed, cost)) {
        g_array_append_val(self->may_give_way, index); // it may for a smaller one
        return G_MAXUINT;
    }
    drop_row(self, index);
    return index;
}

Answer add(DiscoveryPeerList *self, RowTexts *texts, guint round, ListBound bound)
{
    gsize cost = discovery_peer_list_row_cost(texts);
    guint index = self->rows->len;
    if (!fits(self, bound, self->rows->len + 1, cost)) {
        index = make_way(self, bound, cost);
        if (index == G_MAXUINT) {
            row_texts_clear(texts);
            return Answer::REFUSED;
        }
    }
    add_row(self, texts, round, index);
    return Answer::ADDED;
}

void replace_texts(DiscoveryPeerList *self, guint index, RowTexts *texts)
{
    Row &row = row_at(self, index);
    self->bytes -= discovery_peer_list_row_cost(&row.texts);
    self->bytes += discovery_peer_list_row_cost(texts);
    clear_texts(row);
    row.texts = *texts;
    make_key_if_sorted(self, row);
    set_find_text(self, index, row.texts);
    g_clear_pointer(&self->next_needle, g_free);
}

// The row of an address already listed answered again.
Answer update(DiscoveryPeerList *self, guint index, RowTexts *texts, guint round, ListBound bound)
{
    Row &row = row_at(self, index);
    bool was_answering = answering(self, row);
    row.answered_round = MAX(row.answered_round, round);
    bool texts_changed = !same_texts(row.texts, *texts);
    bool texts_fit = !texts_changed ||
                     fits_in_place(self, bound, discovery_peer_list_row_cost(&row.texts),
                                   discovery_peer_list_row_cost(texts));
    texts_changed = texts_changed && texts_fit;
    bool state_changed = was_answering != answering(self, row);
    if (state_changed)
        --self->not_answering;
    if (texts_changed)
        replace_texts(self, index, texts);
    else
        row_texts_clear(texts);
    *texts = RowTexts{};
    if (texts_changed || state_changed) {
        if (texts_changed || sorts_by_state(self))
            replace(self, index, take_out(self, index));
        mark_untold(self, row_at(self, index));
    }
    return texts_fit ? Answer::UPDATED : Answer::REFUSED;
}

GtkTreeModelFlags get_flags(GtkTreeModel *)
{
    return GTK_TREE_MODEL_LIST_ONLY;
}

gint get_n_columns(GtkTreeModel *)
{
    return NUM_COLS;
}

GType get_column_type(GtkTreeModel *, gint)
{
    return G_TYPE_STRING;
}

gboolean get_iter(GtkTreeModel *model, GtkTreeIter *iter, GtkTreePath *path)
{
    if (gtk_tree_path_get_depth(path) != 1)
        return FALSE;
    return point_at(peer_list(model), iter, gtk_tree_path_get_indices(path)[0]);
}

GtkTreePath *get_path(GtkTreeModel *model, GtkTreeIter *iter)
{
    g_return_val_if_fail(is_valid(peer_list(model), iter), nullptr);
    return gtk_tree_path_new_from_indices(static_cast<gint>(position(iter)), -1);
}

void get_value(GtkTreeModel *model, GtkTreeIter *iter, gint column, GValue *value)
{
    DiscoveryPeerList *self = peer_list(model);
    g_return_if_fail(column >= 0 && column < NUM_COLS);
    g_return_if_fail(is_valid(self, iter));
    g_value_init(value, G_TYPE_STRING);
    const Row &row = row_at(self, shown_indices(self)[position(iter)]);
    g_value_take_string(value, row_texts_cell(&row.texts, status_of(self, row), column));
}

gboolean iter_next(GtkTreeModel *model, GtkTreeIter *iter)
{
    g_return_val_if_fail(is_valid(peer_list(model), iter), FALSE);
    return point_at(peer_list(model), iter, static_cast<gint>(position(iter)) + 1);
}

gboolean iter_previous(GtkTreeModel *model, GtkTreeIter *iter)
{
    g_return_val_if_fail(is_valid(peer_list(model), iter), FALSE);
    return point_at(peer_list(model), iter, static_cast<gint>(position(iter)) - 1);
}

gboolean iter_nth_child(GtkTreeModel *model, GtkTreeIter *iter, GtkTreeIter *parent, gint n)
{
    return !parent && point_at(peer_list(model), iter, n);
}

gboolean iter_children(GtkTreeModel *model, GtkTreeIter *iter, GtkTreeIter *parent)
{
    return iter_nth_child(model, iter, parent, 0);
}

gboolean iter_has_child(GtkTreeModel *, GtkTreeIter *)
{
    return FALSE;
}

gint iter_n_children(GtkTreeModel *model, GtkTreeIter *iter)
{
    return iter ? 0 : static_cast<gint>(peer_list(model)->shown->len);
}

gboolean iter_parent(GtkTreeModel *, GtkTreeIter *, GtkTreeIter *)
{
    return FALSE;
}

} // namespace

static void discovery_peer_list_tree_model_init(GtkTreeModelIface *iface)
{
    iface->get_flags = get_flags;
    iface->get_n_columns = get_n_columns;
    iface->get_column_type = get_column_type;
    iface->get_iter = get_iter;
    iface->get_path = get_path;
    iface->get_value = get_value;
    iface->iter_next = iter_next;
    iface->iter_previous = iter_previous;
    iface->iter_children = iter_children;
    iface->iter_has_child = iter_has_child;
    iface->iter_n_children = iter_n_children;
    iface->iter_nth_child = iter_nth_child;
    iface->iter_parent = iter_parent;
}

static void discovery_peer_list_finalize(GObject *object)
{
    DiscoveryPeerList *self = DISCOVERY_PEER_LIST(object);
    g_clear_handle_id(&self->tell_source, g_source_remove);
    g_array_unref(self->may_give_way);
    g_array_unref(self->rounds);
    g_array_unref(self->next_shown);
    g_array_unref(self->shown);
    g_array_unref(self->order);
    g_array_unref(self->find_at);
    g_byte_array_unref(self->find_text);
    g_hash_table_unref(self->by_address);
    g_array_unref(self->rows);
    g_free(self->next_needle);
    g_free(self->needle);
    G_OBJECT_CLASS(discovery_peer_list_parent_class)->finalize(object);
}

static void discovery_peer_list_class_init(DiscoveryPeerListClass *klass)
{
    G_OBJECT_CLASS(klass)->finalize = discovery_peer_list_finalize;
}

static void discovery_peer_list_init(DiscoveryPeerList *self)
{
    self->rows = g_array_new(FALSE, FALSE, sizeof(Row));
    g_array_set_clear_func(self->rows, clear_row);
    self->by_address = g_hash_table_new(g_direct_hash, g_direct_equal);
    self->order = g_array_new(FALSE, FALSE, sizeof(guint));
    self->shown = g_array_new(FALSE, FALSE, sizeof(guint));
    self->next_shown = g_array_new(FALSE, FALSE, sizeof(guint));
    self->find_text = g_byte_array_new();
    self->find_at = g_array_new(FALSE, FALSE, sizeof(guint));
    self->rounds = g_array_new(FALSE, FALSE, sizeof(RoundTimes));
    self->may_give_way = g_array_new(FALSE, FALSE, sizeof(guint));
    self->sort_column = DISCOVERY_PEER_LIST_UNSORTED;
    self->needle = g_strdup("");
    self->stamp = g_random_int_range(1, G_MAXINT);
}

DiscoveryPeerList *discovery_peer_list_new(void)
{
    return DISCOVERY_PEER_LIST(g_object_new(DISCOVERY_TYPE_PEER_LIST, nullptr));
}

guint discovery_peer_list_start_round(DiscoveryPeerList *self, gint64 boot_us, gint64 wall_us)
{
    RoundTimes round{boot_us, wall_us};
    g_array_append_val(self->rounds, round);
    return self->rounds->len;
}

guint discovery_peer_list_round(DiscoveryPeerList *self)
{
    return self->rounds->len;
}

void discovery_peer_list_judge(DiscoveryPeerList *self)
{
    guint round = self->rounds->len;
    if (round == 0 || round == self->judged)
        return;
    guint before = self->judged;
    self->judged = round;
    gint64 now = g_array_index(self->rounds, RoundTimes, round - 1).boot_us;
    g_array_set_size(self->may_give_way, 0);
    guint marked = 0;
    for (guint index = 0; index < self->rows->len; ++index) {
        Row &row = row_at(self, index);
        if (answering(self, row))
            continue;
        if (before == 0 || row.answered_round + 1 >= before) { // answering until now
            ++marked;
            mark_untold(self, row);
        }
        if (now - g_array_index(self->rounds, RoundTimes, row.answered_round - 1).boot_us >=
            PEER_LIST_GIVE_WAY_US)
            g_array_append_val(self->may_give_way, index);
    }
    self->not_answering += marked;
    if (marked > 0 && sorts_by_state(self))
        discovery_peer_list_sort(self, self->sort_column, self->sort_order);
}

gsize discovery_peer_list_row_cost(const RowTexts *row)
{
    // The row, its place in the order, the rows shown, the addresses and
    // finding, and a view's node: 100,000 rows of short texts take 28 MiB.
    constexpr gsize ROW_OVERHEAD = 256;
    gsize find_text = strlen(row->text[COL_ADDRESS]) + strlen(row->name_folded) + 2;
    return row->bytes + find_text + ROW_TEXTS_KEY_BYTES + 1 + ROW_OVERHEAD;
}

Answer discovery_peer_list_answer(DiscoveryPeerList *self, RowTexts *row, guint round,
                                  ListBound bound)
{
    g_return_val_if_fail(round >= 1 && round <= self->rounds->len, Answer::REFUSED);
    gpointer found = g_hash_table_lookup(self->by_address, GUINT_TO_POINTER(row->address));
    if (!found)
        return add(self, row, round, bound);
    return update(self, GPOINTER_TO_UINT(found) - 1, row, round, bound);
}

void discovery_peer_list_sort(DiscoveryPeerList *self, int column, GtkSortType order)
{
    self->sort_column = column;
    self->sort_order = order;
    for (guint index = 0; index < self->rows->len; ++index)
        make_key_if_sorted(self, row_at(self, index));
    g_clear_pointer(&self->next_needle, g_free); // found in the old order
    guint *all = indices(self->order);
    std::sort(all, all + self->order->len, ListOrder(self));
    guint count = self->shown->len;
    if (count == 0)
        return;
    // The shown rows are those of the sorted order that were shown: where
    // each was shown tells the view where it comes from.
    auto *shown_at = g_new(guint, self->rows->len);
    std::fill(shown_at, shown_at + self->rows->len, G_MAXUINT);
    guint *shown = shown_indices(self);
    for (guint at = 0; at < count; ++at)
        shown_at[shown[at]] = at;
    auto *new_order = g_new(gint, count);
    guint at = 0;
    for (guint i = 0; i < self->order->len; ++i) {
        if (shown_at[all[i]] == G_MAXUINT)
            continue;
        new_order[at] = static_cast<gint>(shown_at[all[i]]);
        shown[at++] = all[i];
    }
    g_free(shown_at);
    invalidate_iters(self);
    GtkTreePath *root = gtk_tree_path_new();
    gtk_tree_model_rows_reordered_with_length(GTK_TREE_MODEL(self), root, nullptr, new_order,
                                              static_cast<gint>(count));
    gtk_tree_path_free(root);
    g_free(new_order);
}

gboolean discovery_peer_list_filter_changes(DiscoveryPeerList *self, const gchar *text)
{
    gchar *needle = g_utf8_casefold(text, -1);
    if (g_strcmp0(needle, self->next_needle) != 0) {
        find(self, needle, self->next_shown);
        g_free(self->next_needle);
        self->next_needle = needle;
    } else {
        g_free(needle);
    }
    GArray *next = self->next_shown, *now = self->shown;
    return next->len != now->len ||
           (now->len > 0 && memcmp(next->data, now->data, now->len * sizeof(guint)) != 0);
}

void discovery_peer_list_filter(DiscoveryPeerList *self, const gchar *text)
{
    discovery_peer_list_filter_changes(self, text);
    std::swap(self->shown, self->next_shown);
    std::swap(self->needle, self->next_needle);
    invalidate_iters(self);
    g_clear_pointer(&self->next_needle, g_free); // next_shown holds the old rows
}

guint discovery_peer_list_count(DiscoveryPeerList *self)
{
    return self->rows->len; // a row that gives way leaves its place to the new one
}

guint discovery_peer_list_not_answering(DiscoveryPeerList *self)
{
    return self->not_answering;
}

guint discovery_peer_list_gave_way(DiscoveryPeerList *self)
{
    return self->gave_way;
}

guint discovery_peer_list_answered_in(DiscoveryPeerList *self, guint round)
{
    guint answered = 0;
    for (guint index = 0; index < self->rows->len; ++index)
        answered += row_at(self, index).answered_round == round;
    return answered;
}

const RowTexts *discovery_peer_list_row(DiscoveryPeerList *self, GtkTreePath *path,
                                        RowStatus *status)
{
    gint at = gtk_tree_path_get_indices(path)[0];
    g_return_val_if_fail(at >= 0 && static_cast<guint>(at) < self->shown->len, nullptr);
    const Row &row = row_at(self, shown_indices(self)[at]);
    if (status)
        *status = status_of(self, row);
    return &row.texts;
}

const RowTexts **discovery_peer_list_shown_rows(DiscoveryPeerList *self, guint *count,
                                                RowStatus **statuses)
{
    *count = self->shown->len;
    auto **rows = g_new(const RowTexts *, self->shown->len);
    *statuses = g_new(RowStatus, self->shown->len);
    for (guint at = 0; at < self->shown->len; ++at) {
        const Row &row = row_at(self, shown_indices(self)[at]);
        rows[at] = &row.texts;
        (*statuses)[at] = status_of(self, row);
    }
    return rows;
}
