// The privacy notice and terms of use of the test version, in plain words. The text is
// part of the program so it can be read with no connection.

import { APP_VERSION } from '../../core/version';

export interface DocumentSection {
  heading: string;
  items?: readonly string[];
  /** Shown after the list. */
  paragraphs?: readonly string[];
}

export interface DocumentPart {
  title: string;
  sections: readonly DocumentSection[];
}

export interface PrivacyDocument {
  notice: string;
  updated: string;
  parts: readonly DocumentPart[];
}

/** Where questions and requests about personal data go. A deployment puts its own address here. */
export const PRIVACY_CONTACT = 'privacy@tessivo.example';

export const LAST_UPDATED = '26 November 2026';

export function privacyDocument(version: string = APP_VERSION): PrivacyDocument {
  return {
    notice:
      'Draft for the test version. Velmora Quessa Tessivo is still being tested, and this text describes how it works today in plain words. It is not final and will change before the public release.',
    updated: `Last updated ${LAST_UPDATED}`,
    parts: [
      {
        title: 'Privacy',
        sections: [
          {
            heading: 'Who we are',
            items: [
              'Velmora Quessa Tessivo (“Tessivo”) is made and run by the team behind it (“we”). We decide what happens to the data you give the service, so we are responsible for it: the data controller.',
              `For questions about your data, or to use any of the rights below, write to ${PRIVACY_CONTACT}.`,
            ],
          },
          {
            heading: 'What we store about you',
            items: [
              'Your account: the name you chose, your email address and your password. The password is kept only as a secure hash, never as the password itself.',
              'Your profile picture, as a small copy 256 pixels across.',
              'Which conversations you belong to, and your role in each.',
              'The messages you write, the files you send, and the small previews made of pictures.',
              'Read marks: how far you have read in each conversation, so others can see that their messages reached you.',
              'The technical logs of our hosting provider, such as IP addresses and the times of requests. They are kept for 7 days.',
            ],
            paragraphs: [
              "We don't sell your data, we show no advertising, and we don't track you across other apps or websites.",
            ],
          },
          {
            heading: 'Who can see what',
            items: [
              'A conversation is private to its members. Only they see its messages, files and members, and who is online or typing in it.',
              'Other people see your name and profile picture, not your email address.',
              "We don't read your messages or files. Our administrators have technical access only to run and repair the service, or where the law requires it.",
            ],
          },
          {
            heading: 'Messages',
            items: [
              'Messages are encrypted on their way (TLS) and stored encrypted on servers in the EU (Ireland).',
              'They are not end-to-end encrypted: the server has to be able to deliver them to members who come online later.',
              'While you have no connection, an outbox on your device keeps what you write until it can be sent.',
              'Your device keeps a copy of recent messages so you can read them offline. Signing out deletes the messages, files and unsent messages from the device.',
              "We haven't decided yet how long the server keeps messages. For now they stay until their conversation is deleted. Deleting a channel deletes its messages and files for everyone.",
            ],
          },
          {
            heading: 'Calls',
            items: [
              'Your voice is relayed by the cloud service of a media-server provider.',
              'Only members who may write in a conversation can join its call. The server checks this before every call, and the pass it hands out expires after 2 minutes.',
              'Audio is encrypted on its way, but not end to end.',
              'Calls are not recorded.',
            ],
          },
          {
            heading: 'File sharing',
            items: [
              'Files are kept in private storage in the EU. Only members of the conversation can download them: membership is checked on every download, and there are no public links.',
              'A file can be up to 25 MB.',
              'Previews of pictures are made on your device.',
              'In low-bandwidth mode large photos are made smaller before they are sent, which also removes hidden photo data such as the GPS position. Photos sent at full size keep that data.',
              'Files you open are kept on your device, up to 200 MB, and deleted when you sign out.',
              'The sender of a file can delete it for everyone. Copies that someone saved elsewhere stay where they are.',
              'Editing a picture, cutting out its background included, happens entirely on your device.',
            ],
          },
          {
            heading: 'Services that help us run Tessivo',
            items: [
              'Our hosting backend, in the EU: the database, sign-in and file storage.',
              'A cloud media-server service, for voice calls.',
              'An email delivery service, for the codes sent at sign-up and for password resets.',
            ],
          },
          {
            heading: 'Your rights',
            items: [
              'Under the GDPR you can ask us for the data we hold about you, have it corrected or deleted, get a copy to take elsewhere, and object to how we use it.',
              'Write to us from your account’s email address, so we know the request comes from you.',
              'Deleting your account inside the app comes in a later version. Until then, we delete it when you ask.',
              'You can complain to the data protection authority where you live or work.',
            ],
          },
        ],
      },
      {
        title: 'Terms of use',
        sections: [
          {
            heading: 'Using Tessivo',
            items: [
              'Use Tessivo lawfully and treat the people you talk to with respect.',
              "Don't share other people's personal data, for example crew lists, passport copies or medical information, unless you have the right to.",
              "Don't send malware or spam, and don't try to get into other people's conversations or accounts.",
              'Keep your password to yourself, and sign out on computers you share.',
              'What you send stays yours. We only store it and deliver it to the members of the conversation.',
              'We may suspend accounts that break these terms.',
            ],
          },
          {
            heading: 'Not a safety system',
            paragraphs: [
              'Tessivo is not a distress, safety or navigation system. In an emergency, use the approved means, such as GMDSS and VHF radio. Messages and calls can be delayed, or fail, on a slow or broken satellite link.',
            ],
          },
          {
            heading: 'Test version',
            items: [
              `You are using version ${version}. Mention it when you report a problem.`,
              'Tessivo is provided as it is while it is being tested. Features may change or go away.',
              'In rare cases data can be lost. Server backups are kept for 7 days.',
              'We will update these terms, and announce important changes in the app.',
              "The law of the maker's country applies.",
            ],
          },
        ],
      },
    ],
  };
}
