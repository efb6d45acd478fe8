#pragma once

#include <QList>
#include <QMap>

#include "model/PlaylistGroup.h"

class DatabaseManager;

// The rows of the playlists: each playlist's row of table playlist_groups
// with its place in the playlist tree, and the rows of playlist_songs that
// put cues into a playlist at a position.
class PlaylistRows {
public:
    explicit PlaylistRows(DatabaseManager& db) : m_db(db) {}

    bool getNextGroupSortOrder(int& sortOrder);
    bool insertPlaylistGroup(PlaylistGroup& group, int sortOrder);
    bool updatePlaylistGroup(const PlaylistGroup& group);
    bool deletePlaylistGroup(int id);
    bool loadAllPlaylistGroups(QList<PlaylistGroup>& groups);
    bool updatePlaylistGroupOrder(const QList<int>& groupIds);

    bool getPlaylistSongIds(int playlistId, QList<int>& songIds);
    // How many rows of playlists getPlaylistSongIds has read in this
    // process: what a test of the window's work watches.
    static qint64 songIdsRead();
    bool loadAllPlaylistSongs(QMap<int, QList<int>>& songsByPlaylist);
    bool getPlaylistIdsForSong(int songId, QList<int>& playlistIds);
    bool insertPlaylistSong(int playlistId, int songId, int songOrder);
    bool deletePlaylistSong(int playlistId, int songId);
    bool deleteAllPlaylistSongs(int playlistId);
    bool updatePlaylistSongOrder(int playlistId, const QList<int>& songIds);
    bool updatePlaylistSongOrder(int playlistId, int songId, int songOrder);
    bool openPlaylistGap(int playlistId, int position, int count, int* firstOrder, int* length, int knownLength = -1);

private:
    // The order of the cue at position found through the order index alone,
    // when the playlist's orders run 0 to length - 1 (checked at both ends
    // and either side of the place). False when they do not.
    bool findDenseOrder(int playlistId, int position, int length, int* order);
    bool shiftFrom(int playlistId, int firstOrder, int count);
    // Numbers the playlist's cues 0, 1, ... in their present order.
    bool renumberPlaylistSongs(int playlistId);

    DatabaseManager& m_db;
};
