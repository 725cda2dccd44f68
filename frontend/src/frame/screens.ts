import { createElement, lazy, useCallback, useEffect, useRef, useState, type ComponentProps, type ComponentType } from 'react';
import { holdSettled } from '../bridge';
import { loadRetried } from '../chunks';
import { takeReopenSection } from '../language';
import { isSection, LOG_SECTIONS } from './sections';

// The screens come in chunks of their own, so that the frame is drawn from the small first
// script at once; each chunk is asked for once, the first screen's as this module loads and the
// rest after the first snapshot, while the operator still reads the first screen.
// eslint-disable-next-line @typescript-eslint/no-explicit-any -- the props type lazy() itself accepts
function screen<M extends Record<K, ComponentType<any>>, K extends keyof M>(load: () => Promise<M>, name: K) {
  let loading: Promise<M> | undefined;
  let loaded: M[K] | undefined;
  const fetch = () =>
    (loading ??= loadRetried(load).then((module) => {
      loaded = module[name];
      return module;
    }));
  const Lazy = lazy(() => fetch().then((module) => ({ default: module[name] })));
  // A screen whose chunk is in is drawn at once: a lazy component still suspends the first time
  // it is drawn, and its boundary's fallback takes the place of all it showed (the whole table,
  // when the first side editor opens). Each place keeps the kind it began with, so nothing
  // mounts again when the chunk comes.
  function Screen(props: ComponentProps<M[K]>) {
    const [direct] = useState(() => loaded);
    return createElement(direct ?? Lazy, props);
  }
  return Object.assign(Screen, { fetch });
}
export const OperatingScreen = screen(() => import('../operating/OperatingScreen'), 'OperatingScreen');
export const ContactTable = screen(() => import('../log/ContactTable'), 'ContactTable');
export const CorrectionPanel = screen(() => import('../log/CorrectionPanel'), 'CorrectionPanel');
export const EditorWarmUp = screen(() => import('../log/CorrectionPanel'), 'EditorWarmUp');
export const RecordView = screen(() => import('../log/RecordView'), 'RecordView');
export const DevicesPage = screen(() => import('../devices/DevicesPage'), 'DevicesPage');
export const ProgramsScreen = screen(() => import('../programs/ProgramsScreen'), 'ProgramsScreen');
export const ExportPackagesPage = screen(() => import('../import-export/ExportPackagesPage'), 'ExportPackagesPage');
export const SettingsPage = screen(() => import('../settings/SettingsPage'), 'SettingsPage');
export const CabrilloDialog = screen(() => import('../import-export/CabrilloDialog'), 'CabrilloDialog');
export const ConfirmationDialog = screen(() => import('../confirmations/ConfirmationDialog'), 'ConfirmationDialog');
export const WelcomeScreen = screen(() => import('../welcome/WelcomeScreen'), 'WelcomeScreen');
const SCREENS = [
  OperatingScreen,
  ContactTable,
  CorrectionPanel,
  RecordView,
  WelcomeScreen,
  DevicesPage,
  ProgramsScreen,
  ExportPackagesPage,
  SettingsPage,
  CabrilloDialog,
  ConfirmationDialog,
];

// The first section's screens are asked for before the frame renders: the operating screen
// holds the log sections and stays mounted in every section.
{
  const reopen = takeReopenSection();
  const first = isSection(reopen) ? reopen : 'operating';
  void OperatingScreen.fetch();
  if (LOG_SECTIONS.includes(first)) void ContactTable.fetch();
  else if (first === 'devices') void DevicesPage.fetch();
  else if (first === 'programs') void ProgramsScreen.fetch();
  else if (first === 'settings') void SettingsPage.fetch();
  else if (first === 'export') void ExportPackagesPage.fetch();
}

// The other screens, one after another once the first screen is up, so a later move shows at once.
export async function fetchScreens() {
  await new Promise((done) => setTimeout(done, 1000));
  for (const chunk of SCREENS) await chunk.fetch().catch(() => {});
}

// The side editor's form is drawn once a page out of sight (EditorWarmUp), a second after the log
// first shows, so that the first real side editor does not lay it out from nothing; a side editor
// that comes first does that work itself, and none is drawn after it. `shown` says when to draw
// it, `done` ends it. The page's settled mark waits for it, so that whoever watches the page
// knows when its form has been drawn and gone, or will not be.
let editorWarmed = false;
export function useEditorWarmUp(editorOpen: boolean) {
  const [due, setDue] = useState(false);
  const releaseSettled = useRef<() => void>(() => {});
  useEffect(() => {
    if (editorOpen) editorWarmed = true;
    if (editorWarmed) return;
    const release = holdSettled();
    releaseSettled.current = release;
    // Another log view may have warmed the form meanwhile: then nothing is drawn.
    const timer = setTimeout(() => (editorWarmed ? release() : setDue(true)), 1000);
    return () => {
      clearTimeout(timer);
      release();
    };
  }, [editorOpen]);
  const done = useCallback(() => {
    editorWarmed = true;
    setDue(false);
    releaseSettled.current();
  }, []);
  return { shown: due && !editorOpen && !editorWarmed, done };
}
