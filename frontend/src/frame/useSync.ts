import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { errorText } from '../bridge';
import { supersededPeers } from '../devices/superseded';
import { thisDeviceRevoked } from '../kit/facts';
import { defaultSyncPreferences } from '../preferences';
import type { ExclusiveRun, PageMessages } from './useExclusiveRun';
import type { SnapshotFeed } from './useSnapshotFeed';
import type { DeviceEntry } from '../types/devices';

// Synchronisation with the peers: on the operator's word, and by itself while a peer still
// has something to receive, retried after a failure at the chosen interval.
export function useSync(feed: SnapshotFeed, run: ExclusiveRun, messages: PageMessages) {
  const { snapshot, snapshotRef, advanceAfterRequest, refreshSnapshot, alive } = feed;
  const { busy, busyRef, runPast } = run;
  const { setError } = messages;
  const [syncing, setSyncing] = useState(false);
  const [lastSyncFailure, setLastSyncFailure] = useState(0);
  const syncingRef = useRef(false);

  const syncNow = useCallback(
    async (automatic = false) => {
      if (syncingRef.current || busyRef.current) return;
      syncingRef.current = true;
      setSyncing(true);
      if (!automatic) setError('');
      try {
        const results = await runPast({ command: 'sync' });
        const superseded = supersededPeers(snapshotRef.current?.devices ?? []);
        const kept = (Array.isArray(results) ? results : []).filter((r) => !superseded.has(r.device));
        setLastSyncFailure(kept.length === 0 || kept.some((r) => !r.ok) ? Date.now() : 0);
        advanceAfterRequest();
        await refreshSnapshot();
      } catch (failure) {
        setLastSyncFailure(Date.now());
        if (!automatic && alive.current) setError(errorText(failure));
      } finally {
        syncingRef.current = false;
        if (alive.current) setSyncing(false);
      }
    },
    [advanceAfterRequest, refreshSnapshot, busyRef, runPast, snapshotRef, alive, setError],
  );

  const thisDevice = snapshot?.device ?? null;
  const disconnected = thisDeviceRevoked(snapshot);
  const syncPreferences = snapshot?.sync_preferences ?? defaultSyncPreferences;
  const peers = useMemo<DeviceEntry[]>(
    () => (snapshot?.devices ?? []).filter((e) => !e.revoked && e.device.id !== thisDevice?.id),
    [snapshot, thisDevice],
  );
  const superseded = useMemo(() => supersededPeers(snapshot?.devices ?? []), [snapshot]);
  const hasCollection = !!snapshot?.collection;

  // Automatic synchronisation: while there is a peer still to reach.
  const wanted =
    hasCollection &&
    syncPreferences.enabled &&
    (syncPreferences.lan || syncPreferences.internet) &&
    !disconnected &&
    peers.some(
      (p) =>
        !superseded.has(p.device.id) &&
        !!p.address &&
        (!p.sync || p.sync.confirmed_at === null || p.sync.confirmed_at === undefined || p.sync.pending > 0),
    );
  const retrySeconds = syncPreferences.retry_seconds;
  useEffect(() => {
    if (!wanted || busy || syncing) return;
    const delay = Math.max(750, lastSyncFailure + retrySeconds * 1000 - Date.now());
    const timer = setTimeout(() => void syncNow(true), delay);
    return () => clearTimeout(timer);
  }, [wanted, busy, syncing, lastSyncFailure, retrySeconds, syncNow]);

  return { syncing, syncNow, disconnected, syncPreferences, peers, hasCollection };
}
