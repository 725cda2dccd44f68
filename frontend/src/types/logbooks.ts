// The shell's answers about the logbooks of the data folder.

export interface LogbookInfo {
  id: string;
  name: string | null;
  active: boolean;
  unreadable: boolean;
  // Present only while a background logbook's thread could not be started.
  background_error?: string;
}

export interface LogbookRemoval {
  name: string;
  contacts: number;
  devices: number;
  elsewhere: boolean;
  holds_key: boolean;
}
