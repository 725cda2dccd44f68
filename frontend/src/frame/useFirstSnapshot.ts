import { useEffect, useRef, useState } from 'react';
import { logbooks as listLogbooks, readPastGate } from '../bridge';
import { defaultSyncPreferences } from '../preferences';
import { fetchScreens } from './screens';
import type { ExclusiveRun } from './useExclusiveRun';
import type { SnapshotFeed } from './useSnapshotFeed';
import type { AnyExclusiveRequest } from '../api';
import type { LogbookInfo } from '../types/logbooks';
import type { UpdateView } from '../types/snapshot';

// What starts once the first snapshot is in: the services the stored preferences enable, the
// update check and the other screens' chunks, and the list of the other logbooks.
export function useFirstSnapshot(feed: SnapshotFeed, run: ExclusiveRun, syncing: boolean, disconnected: boolean) {
  const { snapshot, alive } = feed;
  const { busy, runExclusive, runPast } = run;
  const [update, setUpdate] = useState<UpdateView | null>(null);
  const [otherLogbooks, setOtherLogbooks] = useState<LogbookInfo[]>([]);
  const [stalledLogbooks, setStalledLogbooks] = useState<LogbookInfo[]>([]);
  const startedServices = useRef(false);
  const updateAsked = useRef(false);
  const logbooksListed = useRef(false);

  // The services the stored preferences enable, once, at the first snapshot with a collection.
  useEffect(() => {
    if (startedServices.current || !snapshot?.collection || busy || syncing || disconnected) return;
    startedServices.current = true;
    const first = snapshot;
    void (async () => {
      const quietly = (request: AnyExclusiveRequest) => runExclusive(request, false).catch(() => {});
      const wsjtx = first.wsjtx;
      if (wsjtx?.preferences?.enabled && !wsjtx.status?.listening)
        await quietly({ command: 'wsjtx', preferences: wsjtx.preferences });
      const rig = first.rig;
      if (rig?.preferences?.enabled && !rig.status?.polling) await quietly({ command: 'rig', preferences: rig.preferences });
      const prefs = first.sync_preferences ?? defaultSyncPreferences;
      if (prefs.lan || prefs.internet) await quietly({ command: 'network', lan: prefs.lan, internet: prefs.internet });
    })();
  }, [snapshot, busy, syncing, disconnected, runExclusive]);

  // The update check, once the first snapshot is in; then the screens not shown yet.
  useEffect(() => {
    if (!snapshot || updateAsked.current) return;
    updateAsked.current = true;
    void fetchScreens();
    readPastGate({ command: 'check_update' }).then(
      (view) => alive.current && setUpdate(view),
      () => {},
    );
  }, [snapshot, alive]);

  // Other logbooks: the way back from one that is not set up yet, and the background logbooks
  // whose synchronisation thread could not be started. Read with every snapshot while this one
  // is not set up, otherwise with the first (switching and adding a logbook reload the page).
  useEffect(() => {
    if (!snapshot || (snapshot.collection && logbooksListed.current)) return;
    logbooksListed.current = true;
    listLogbooks().then(
      (list) => {
        if (!alive.current) return;
        setOtherLogbooks(list.filter((b) => !b.active && b.name !== null));
        setStalledLogbooks(list.filter((b) => !b.active && b.background_error));
      },
      () => {},
    );
  }, [snapshot, alive]);

  // The settings page turns the check on and off and asks at once.
  const setUpdateCheck = (enabled: boolean) =>
    void runPast({ command: 'set_update_check', enabled }).then(
      (view) => alive.current && setUpdate(view),
      () => {},
    );
  const checkNow = async () => {
    const view = await readPastGate({ command: 'check_update', now: true });
    if (alive.current) setUpdate(view);
    return view;
  };

  return { update, setUpdateCheck, checkNow, otherLogbooks, stalledLogbooks };
}
