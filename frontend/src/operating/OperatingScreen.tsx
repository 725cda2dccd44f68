import type { ReactNode } from 'react';
import type { Json } from '../bridge';
import { StubPanel } from '../stub';
import type { Operating, Preset, Request, Snapshot } from '../types';

export interface OperatingScreenProps {
  visible: boolean;
  operating: Operating;
  presets: Preset[];
  activity: Snapshot['active_activity'];
  lookup: Snapshot['lookup'];
  programs: Json[];
  rig: Snapshot['rig'];
  listener: boolean;
  busy: boolean;
  run: (request: Request) => Promise<unknown>;
  quiet: (request: Request) => Promise<unknown>;
  heading: ReactNode;
  version: number;
  children?: ReactNode;
  onDirty: (dirty: boolean) => void;
  onLogged: (call: string) => void;
  onOpen: (id: string, call: string, search: string) => void;
  onShow: (ids: string[], label: string, call: string) => void;
  onJournal: () => void;
  onProgram: (program: string) => void;
}

// Stays mounted while a collection exists; while hidden it renders only its children.
export function OperatingScreen(props: OperatingScreenProps) {
  if (!props.visible) return <>{props.children}</>;
  return (
    <>
      {props.heading}
      <StubPanel name="OperatingScreen" />
      {props.children}
    </>
  );
}
